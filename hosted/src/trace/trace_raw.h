#ifndef HOSTED_TRACE_RAW_H
#define HOSTED_TRACE_RAW_H
/* The raw records of a trace: what a signal handler writes where it may
   not build the file (a crash, an abort, SIGQUIT: malloc's lock may be
   held by the thread it stopped), and what the converter reads back into
   the writer's input. The one definition of their layout is here, for
   both: the run, then each lane with its events, then an end. A raw file
   is read back by the program that wrote it (its layout is this build's,
   in the host's byte order), started again as the converter
   (trace_control.h), which writes the file of the Trace Event Format in
   its place.

   DumpRawTrace allocates nothing and takes no lock: it copies into a
   buffer of static storage and writes it with write(2). */

#include "src/trace/trace_file.h"

#include <optional>
#include <stddef.h>
#include <stdint.h>
#include <string>

namespace hosted::detail {

/* The first bytes of raw records (qor-trace knows them by these). */
inline constexpr char kTraceRawMagic[16] = "qor-trace-raw\n";

/* The most of a setting's text that the records keep (QOR_HOSTED_SCHEDULE's
   value; a longer one, a systematic path, is cut). */
constexpr size_t kRawSettingSize = 4096;

/* Writes the records of the lanes now, of run, to fd (at its offset):
   false, with errno, when a write fails. At most one thread at a time. */
bool DumpRawTrace(int fd, const TraceRun& run);

/* The snapshot that the records of bytes hold; nullopt, with why, when
   they are not records of this build or are cut short. */
std::optional<TraceSnapshot> ReadRawTrace(const std::string& bytes, std::string* why);

/* Whether bytes begin as raw records do (of any build). */
bool LooksRaw(const std::string& bytes);

} // namespace hosted::detail

#endif

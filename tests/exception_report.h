#ifndef QOR_TESTS_EXCEPTION_REPORT_H
#define QOR_TESTS_EXCEPTION_REPORT_H
// What an exception's FPrintF writes, read back from a temporary file.

#include <qor/qor_exception.h>

#include <cstdio>
#include <string>

namespace qor_test {

inline std::string Report(const QOR_Exception& e)
{
    std::FILE* file = std::tmpfile();
    if (file == nullptr)
        return "<no temporary file>";
    e.FPrintF(file);
    std::rewind(file);
    std::string text;
    char chunk[256];
    for (size_t n; (n = std::fread(chunk, 1, sizeof(chunk), file)) > 0;)
        text.append(chunk, n);
    std::fclose(file);
    return text;
}

} // namespace qor_test

#endif

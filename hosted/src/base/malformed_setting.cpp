// Refusing a malformed setting: one line and exit status 2.
#include "src/base/malformed_setting.h"
#include "src/base/write_all.h"

#include <stdio.h>
#include <unistd.h>

namespace hosted::detail {

std::string ShownSetting(std::string_view text)
{
    // The limit counts bytes of text before escaping, so the result can be longer: an escaped byte
    // takes four characters.
    constexpr size_t kShown = 120;
    std::string shown;
    for (const char c : text.substr(0, kShown))
    {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control
        // characters; as unsigned they are copied unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
        {
            char escape[5];
            snprintf(escape, sizeof escape, "\\x%02x", byte);
            shown += escape;
        }
        else
            shown += c;
    }
    if (text.size() > kShown)
        shown += "...";
    return shown;
}

void MalformedSetting(const char* name, const char* value, const std::string& what, const std::string& accepted)
{
    const std::string line =
        std::string("hosted: ") + name + "=\"" + ShownSetting(value) + "\": " + what + "; accepted: " + accepted + '\n';
    // _exit skips stdio's own flush, so buffered output would be lost without this.
    fflush(nullptr);
    WriteAll(2, line.data(), line.size());
    _exit(2);
}

} // namespace hosted::detail

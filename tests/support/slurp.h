#ifndef QOR_TESTS_SUPPORT_SLURP_H
#define QOR_TESTS_SUPPORT_SLURP_H
/* The whole content of a file, for tests that read what a run wrote (a
   trace, a debug log) or a document of the tree. */

#include <fstream>
#include <sstream>
#include <string>

namespace support {

/* The bytes of the file at path, as they are; "" when it cannot be
   opened (the test's expectation on the content then fails and shows
   it). */
inline std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

} // namespace support

#endif

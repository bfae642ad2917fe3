#ifndef QOR_FUZZ_INPUT_H
#define QOR_FUZZ_INPUT_H
/* Reads a fuzzer's input as a sequence of small values. Every read
   succeeds: past the end of the input it gives zeros and empty strings,
   so any input is a valid run. */

#include <stddef.h>
#include <stdint.h>
#include <string>

namespace fuzz {

class Input
{
public:
    Input(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}

    bool Empty() const { return m_Size == 0; }

    uint8_t Byte()
    {
        if (m_Size == 0)
            return 0;
        --m_Size;
        return *m_Data++;
    }

    uint32_t U32()
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value = (value << 8) | Byte();
        return value;
    }

    bool Bit() { return (Byte() & 1) != 0; }

    /* A string of up to max bytes: its length byte first. May hold NUL bytes. */
    std::string String(size_t max = 255) { return Take(Byte(), max); }

    /* A longer string: a two-byte length. */
    std::string LongString(size_t max)
    {
        const size_t high = Byte();
        return Take((high << 8) | Byte(), max);
    }

private:
    /* The next length bytes, at most max and at most what is left. */
    std::string Take(size_t length, size_t max)
    {
        if (length > max)
            length = max;
        if (length > m_Size)
            length = m_Size;
        std::string s(reinterpret_cast<const char*>(m_Data), length);
        m_Data += length;
        m_Size -= length;
        return s;
    }

    const uint8_t* m_Data;
    size_t m_Size;
};

/* Reports a broken property and aborts, so that the fuzzer keeps the input. */
[[noreturn]] void Fail(const char* target, const std::string& what);

} // namespace fuzz

#endif

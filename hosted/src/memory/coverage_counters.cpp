// The counters of a coverage build (coverage_counters.h).
#include "src/memory/coverage_counters.h"

#include <algorithm>
#include <iterator>
#include <fcntl.h>
#include <link.h>
#include <string.h>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

// The coverage runtimes' own functions, present exactly when a program
// links one (weak: null otherwise).
extern "C" {
void __gcov_merge_add(void*, unsigned) __attribute__((weak));
void llvm_gcda_start_file(const char*, const char*, unsigned) __attribute__((weak));
extern int __llvm_profile_runtime __attribute__((weak));
}

namespace hosted::detail {

namespace {

// [first, second): a counter's bytes in the process.
using Range = std::pair<uintptr_t, uintptr_t>;

bool IsCounterName(std::string_view name)
{
    return name.starts_with("__gcov0.") || name.starts_with("__llvm_gcov_ctr") || name.starts_with("__profc_");
}

// The counters of the object loaded at base from file, from its symbol
// table; none when the file cannot be read or has no table.
void AddCountersOf(const char* file, uintptr_t base, std::vector<Range>* ranges)
{
    const int fd = open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st;
    void* map = MAP_FAILED;
    if (fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) >= sizeof(ElfW(Ehdr)))
        map = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (map == MAP_FAILED)
        return;
    const size_t size = static_cast<size_t>(st.st_size);
    const auto* bytes = static_cast<const unsigned char*>(map);
    const auto* header = static_cast<const ElfW(Ehdr)*>(map);
    const bool fits = memcmp(header->e_ident, ELFMAG, SELFMAG) == 0 && header->e_shentsize == sizeof(ElfW(Shdr)) &&
                      header->e_shoff < size && header->e_shnum <= (size - header->e_shoff) / sizeof(ElfW(Shdr));
    if (fits)
    {
        const auto* sections = reinterpret_cast<const ElfW(Shdr)*>(bytes + header->e_shoff);
        for (unsigned i = 0; i < header->e_shnum; ++i)
        {
            const ElfW(Shdr)& table = sections[i];
            if (table.sh_type != SHT_SYMTAB || table.sh_link >= header->e_shnum ||
                table.sh_entsize != sizeof(ElfW(Sym)) || table.sh_offset > size ||
                table.sh_size > size - table.sh_offset)
                continue;
            const ElfW(Shdr)& strings = sections[table.sh_link];
            if (strings.sh_offset > size || strings.sh_size > size - strings.sh_offset)
                continue;
            const char* names = reinterpret_cast<const char*>(bytes + strings.sh_offset);
            const auto* symbols = reinterpret_cast<const ElfW(Sym)*>(bytes + table.sh_offset);
            for (size_t s = 0; s < table.sh_size / sizeof(ElfW(Sym)); ++s)
            {
                const ElfW(Sym)& symbol = symbols[s];
                if ((symbol.st_info & 0xf) != STT_OBJECT || symbol.st_size == 0 ||
                    symbol.st_name >= strings.sh_size)
                    continue;
                const char* name = names + symbol.st_name;
                if (IsCounterName(std::string_view(name, strnlen(name, strings.sh_size - symbol.st_name))))
                    ranges->push_back({base + symbol.st_value, base + symbol.st_value + symbol.st_size});
            }
        }
    }
    munmap(map, size);
}

int AddObject(dl_phdr_info* info, size_t, void* ranges)
{
    // The program itself comes first, without a name.
    const char* file = info->dlpi_name && *info->dlpi_name ? info->dlpi_name : "/proc/self/exe";
    AddCountersOf(file, info->dlpi_addr, static_cast<std::vector<Range>*>(ranges));
    return 0;
}

// Made on first use and never destroyed, as all of the stand-in's state.
const std::vector<Range>& Counters()
{
    static const std::vector<Range>& counters = []() -> const std::vector<Range>& {
        auto* ranges = new std::vector<Range>;
        dl_iterate_phdr(AddObject, ranges);
        std::sort(ranges->begin(), ranges->end());
        return *ranges;
    }();
    return counters;
}

} // namespace

bool IsCoverageCounter(uintptr_t granule)
{
    static const bool coverage = __gcov_merge_add || llvm_gcda_start_file || &__llvm_profile_runtime;
    if (!coverage) [[likely]]
        return false;
    const std::vector<Range>& counters = Counters();
    // The last counter that starts before the granule's end: symbols do
    // not overlap, so it is the only one that may reach into the granule.
    const auto after = std::upper_bound(counters.begin(), counters.end(), Range{granule + 8, 0});
    if (after != counters.begin() && std::prev(after)->second > granule)
        return true;
    return false;
}

} // namespace hosted::detail

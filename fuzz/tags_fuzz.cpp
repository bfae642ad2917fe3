// Fuzzes utility.library's tag lists: NextTagItem, FindTagItem and
// GetTagData over lists built from the input, with TAG_IGNORE, TAG_SKIP,
// TAG_MORE and early TAG_DONE items, against a plain walk of the same
// lists. The lists are well formed as the platform requires: TAG_MORE
// leads only to a list built later (so no chain loops: a loop is a fault
// of the caller and runs forever on the platform too) and TAG_SKIP never
// skips past its list's final TAG_DONE.

#include "fuzz_input.h"

#include <proto/utility.h>
#include <utility/tagitem.h>

#include <array>
#include <string>
#include <vector>

namespace {

constexpr size_t kLists = 4;
constexpr size_t kItems = 16;

using Lists = std::array<std::vector<TagItem>, kLists>;

bool IsSystemTag(Tag tag)
{
    return tag == TAG_DONE || tag == TAG_IGNORE || tag == TAG_MORE || tag == TAG_SKIP;
}

void Build(fuzz::Input& in, Lists& lists)
{
    const size_t count = 1 + in.Byte() % kLists;
    // Every list gets its storage first: TAG_MORE items point into lists
    // built after them, which must not move.
    for (size_t l = 0; l < kLists; ++l)
        lists[l].reserve(kItems + 1);
    for (size_t l = count; l-- > 0;)
    {
        std::vector<TagItem>& list = lists[l];
        const size_t n = in.Byte() % (kItems + 1);
        for (size_t i = 0; i < n; ++i)
        {
            const uint8_t what = in.Byte();
            TagItem item{};
            switch (what % 8)
            {
            case 0:
                item.ti_Tag = TAG_DONE;
                break;
            case 1:
                item.ti_Tag = TAG_IGNORE;
                item.ti_Data = in.U32();
                break;
            case 2:
                if (l + 1 < count)
                {
                    item.ti_Tag = TAG_MORE;
                    const size_t target = l + 1 + in.Byte() % (count - l - 1);
                    item.ti_Data = reinterpret_cast<uintptr_t>(lists[target].data());
                }
                else
                {
                    item.ti_Tag = TAG_IGNORE;
                }
                break;
            case 3:
                item.ti_Tag = TAG_SKIP;
                item.ti_Data = in.Byte() % (n - i); // lands at most on the final TAG_DONE
                break;
            default:
                // Ordinary tags, user tags and small ones alike, often repeated.
                item.ti_Tag = (what & 0x80 ? TAG_USER : 0) + 4 + (what >> 3) % 6;
                item.ti_Data = in.U32();
                break;
            }
            list.push_back(item);
        }
        list.push_back(TagItem{TAG_DONE, 0});
    }
}

// The walk of the platform's rules.
std::vector<const TagItem*> Walk(const TagItem* item)
{
    std::vector<const TagItem*> items;
    while (item != nullptr)
    {
        switch (item->ti_Tag)
        {
        case TAG_DONE:
            return items;
        case TAG_IGNORE:
            ++item;
            break;
        case TAG_MORE:
            item = reinterpret_cast<const TagItem*>(item->ti_Data);
            break;
        case TAG_SKIP:
            item += 1 + item->ti_Data;
            break;
        default:
            items.push_back(item);
            ++item;
            break;
        }
    }
    return items;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    Lists lists;
    Build(in, lists);
    const TagItem* head = lists[0].data();
    const std::vector<const TagItem*> expected = Walk(head);

    const TagItem* state = head;
    std::vector<const TagItem*> walked;
    while (const TagItem* item = IUtility->NextTagItem(&state))
    {
        walked.push_back(item);
        if (walked.size() > expected.size())
            fuzz::Fail("tags_fuzz", "NextTagItem gives more items than the list has");
    }
    if (walked != expected)
        fuzz::Fail("tags_fuzz", "NextTagItem gives " + std::to_string(walked.size()) + " items, the list has " +
                                    std::to_string(expected.size()) + " (or others)");

    // Every tag of the list and a few that are not in it.
    std::vector<Tag> tags;
    for (const TagItem* item : expected)
        tags.push_back(item->ti_Tag);
    for (int i = 0; i < 4; ++i)
        tags.push_back((in.Bit() ? TAG_USER : 0) + 4 + in.Byte() % 8);
    for (Tag tag : tags)
    {
        if (IsSystemTag(tag))
            continue;
        const TagItem* first = nullptr;
        for (const TagItem* item : expected)
            if (item->ti_Tag == tag)
            {
                first = item;
                break;
            }
        if (IUtility->FindTagItem(tag, head) != first)
            fuzz::Fail("tags_fuzz", "FindTagItem finds another item than the first of its tag");
        const uintptr_t fallback = 0xDEAD0000u + tag % 0x10000;
        const uintptr_t value = IUtility->GetTagData(tag, fallback, head);
        if (value != (first ? first->ti_Data : fallback))
            fuzz::Fail("tags_fuzz", "GetTagData gives another value than its item's or the default");
    }

    // No list at all.
    const TagItem* none = nullptr;
    if (IUtility->NextTagItem(&none) != nullptr || IUtility->FindTagItem(TAG_USER, nullptr) != nullptr ||
        IUtility->GetTagData(TAG_USER, 7, nullptr) != 7)
        fuzz::Fail("tags_fuzz", "a NULL list is not empty");
    return 0;
}

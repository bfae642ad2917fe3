// The platform's record layouts. On a 32-bit build (the platform's
// processor, or the PowerPC cross build) every record has the platform's
// size and field offsets, with its two-byte packing; on a 64-bit host the
// records keep their natural alignment and only their field order is
// checked. On every build a message's mn_Length is the size of its class.

#include <devices/timer.h>
#include <exec/io.h>
#include <exec/lists.h>
#include <exec/nodes.h>
#include <exec/ports.h>
#include <intuition/intuition.h>
#include <utility/hooks.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#if __has_include(<qor/qor_message.h>)
#include <qor/qor_message.h>
#define QOR_HAVE_MESSAGES 1
#endif

namespace {

constexpr bool kPlatformLayout = sizeof(void*) == 4;

struct SizeRow
{
    int line;
    const char* record;
    size_t size;
    size_t platform_size;
};

struct OffsetRow
{
    int line;
    const char* field;
    size_t offset;
    size_t platform_offset;
};

// clang-format off
#define QOR_SIZE(type, platform) SizeRow{ __LINE__, #type, sizeof(type), platform }
#define QOR_OFFSET(type, field, platform) OffsetRow{ __LINE__, #type "::" #field, offsetof(type, field), platform }
// clang-format on

const std::vector<SizeRow>& SizeRows()
{
    static const std::vector<SizeRow> rows = {
        QOR_SIZE(Node, 14),
        QOR_SIZE(MinNode, 8),
        QOR_SIZE(List, 14),
        QOR_SIZE(Message, 20),
        QOR_SIZE(MsgPort, 34),
        QOR_SIZE(IORequest, 32),
        QOR_SIZE(timeval, 8),
        QOR_SIZE(timerequest, 40),
        QOR_SIZE(Hook, 20),
        QOR_SIZE(EasyStruct, 28),
#ifdef QOR_HAVE_MESSAGES
        QOR_SIZE(QOR_Message, 24),
        QOR_SIZE(QOR_SyncMessageT<const void*>, 28),
        QOR_SIZE(QOR_AsyncMessageT<const void*>, 28),
#endif
    };
    return rows;
}

const std::vector<OffsetRow>& OffsetRows()
{
    static const std::vector<OffsetRow> rows = {
        QOR_OFFSET(Node, ln_Succ, 0),
        QOR_OFFSET(Node, ln_Pred, 4),
        QOR_OFFSET(Node, ln_Type, 8),
        QOR_OFFSET(Node, ln_Pri, 9),
        QOR_OFFSET(Node, ln_Name, 10),
        QOR_OFFSET(Message, mn_ReplyPort, 14),
        QOR_OFFSET(Message, mn_Length, 18),
        QOR_OFFSET(MsgPort, mp_Flags, 14),
        QOR_OFFSET(MsgPort, mp_SigBit, 15),
        QOR_OFFSET(MsgPort, mp_SigTask, 16),
        QOR_OFFSET(MsgPort, mp_MsgList, 20),
        QOR_OFFSET(IORequest, io_Device, 20),
        QOR_OFFSET(IORequest, io_Unit, 24),
        QOR_OFFSET(IORequest, io_Command, 28),
        QOR_OFFSET(IORequest, io_Flags, 30),
        QOR_OFFSET(IORequest, io_Error, 31),
        QOR_OFFSET(timerequest, tr_time, 32),
        QOR_OFFSET(Hook, h_Entry, 8),
        QOR_OFFSET(Hook, h_SubEntry, 12),
        QOR_OFFSET(Hook, h_Data, 16),
        QOR_OFFSET(EasyStruct, es_Title, 8),
        QOR_OFFSET(EasyStruct, es_TextFormat, 12),
        QOR_OFFSET(EasyStruct, es_GadgetFormat, 16),
        QOR_OFFSET(EasyStruct, es_TagList, 24),
    };
    return rows;
}

TEST(RecordSizes, ArePlatformSizesOnA32BitBuild)
{
    if (!kPlatformLayout)
        GTEST_SKIP() << "64-bit host: records keep their natural alignment";
    for (const SizeRow& row : SizeRows())
        EXPECT_EQ(row.size, row.platform_size) << "sizeof(" << row.record << "), row of line " << row.line;
}

TEST(RecordSizes, FieldOffsetsArePlatformOffsetsOnA32BitBuild)
{
    if (!kPlatformLayout)
        GTEST_SKIP() << "64-bit host: records keep their natural alignment";
    for (const OffsetRow& row : OffsetRows())
        EXPECT_EQ(row.offset, row.platform_offset) << row.field << ", row of line " << row.line;
}

// Whatever the host, the fields come in the platform's order: the
// platform's offsets and the build's ones sort the fields of each record
// alike, and no record is smaller than its platform size.
TEST(RecordSizes, FieldOrderAndMinimumSizesHoldOnEveryBuild)
{
    const std::vector<OffsetRow>& rows = OffsetRows();
    for (size_t i = 1; i < rows.size(); ++i)
    {
        const std::string previous(rows[i - 1].field), current(rows[i].field);
        if (previous.substr(0, previous.find("::")) != current.substr(0, current.find("::")))
            continue;
        EXPECT_LT(rows[i - 1].offset, rows[i].offset) << current << ", row of line " << rows[i].line;
    }
    for (const SizeRow& row : SizeRows())
        EXPECT_GE(row.size, row.platform_size) << "sizeof(" << row.record << "), row of line " << row.line;
}

#ifdef QOR_HAVE_MESSAGES

struct Payload
{
    std::string text;
    double number;
};

// The sizes of the message classes as their constructors record them in
// mn_Length: always the size of the most derived class.
TEST(RecordSizes, MessageLengthIsTheSizeOfItsClass)
{
    QOR_Message plain;
    QOR_SyncMessageT<const void*> sync_pointer;
    QOR_SyncMessageT<Payload> sync_payload;
    QOR_AsyncMessageT<const void*> async_pointer(nullptr);
    QOR_AsyncMessageT<Payload> async_payload(Payload{"payload", 1.5});
    struct Row
    {
        int line;
        const Message& message;
        size_t size;
    } const rows[] = {
        // clang-format off
        { __LINE__, plain, sizeof(QOR_Message) },
        { __LINE__, sync_pointer, sizeof(QOR_SyncMessageT<const void*>) },
        { __LINE__, sync_payload, sizeof(QOR_SyncMessageT<Payload>) },
        { __LINE__, async_pointer, sizeof(QOR_AsyncMessageT<const void*>) },
        { __LINE__, async_payload, sizeof(QOR_AsyncMessageT<Payload>) },
        // clang-format on
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.message.mn_Length, row.size) << "row of line " << row.line;
    if (kPlatformLayout)
    {
        EXPECT_EQ(plain.mn_Length, 24u);
        EXPECT_EQ(sync_pointer.mn_Length, 28u);
    }
}

#endif

} // namespace

// Exec's lists against the platform's documented results: AddHead,
// AddTail, Insert (after a node, or at the head for NULL), Enqueue (by
// priority, after every node of the same or a higher one), Remove, RemHead
// and RemTail (NULL on an empty list), and FindName (whole names only, the
// first from the list's head, or going on after a node passed as the
// list). Each row is a sequence of calls on a list of its own, with what
// each call gives and the list's order at the end; every row ends with a
// check of the links both ways.
#include <proto/exec.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

enum class Call
{
    AddHead,
    AddTail,
    Insert,   // node after `from` ('0': NULL, the head)
    Enqueue,
    Remove,
    RemHead,  // gives
    RemTail,  // gives
    FindName, // name, from the list ('0') or going on after `from`; gives
};

struct Op
{
    Call call;
    char node;        // the node the call takes ('0': none)
    char from;        // Insert's predecessor, FindName's start
    const char* name; // FindName's name
    char gives;       // the node the call returns ('0': NULL; ' ': nothing to check)
};

// The nodes of every row, by letter: two of priority 0 and two of 5, and
// names that share a start.
struct NodeOf
{
    char letter;
    const char* name;
    int8 pri;
};
constexpr NodeOf kNodes[] = {
    {'a', "alpha", 0}, {'b', "beta", 5},    {'c', "alpha", 0}, {'d', "alphabet", -3},
    {'e', "gamma", 5}, {'f', nullptr, -128}, {'g', "", 127},
};
constexpr int kNodeCount = sizeof kNodes / sizeof kNodes[0];

Op Add(char node) { return {Call::AddTail, node, '0', nullptr, ' '}; }
Op Head(char node) { return {Call::AddHead, node, '0', nullptr, ' '}; }
Op InsertAfter(char from, char node) { return {Call::Insert, node, from, nullptr, ' '}; }
Op Enqueue(char node) { return {Call::Enqueue, node, '0', nullptr, ' '}; }
Op Remove(char node) { return {Call::Remove, node, '0', nullptr, ' '}; }
Op RemHead(char gives) { return {Call::RemHead, '0', '0', nullptr, gives}; }
Op RemTail(char gives) { return {Call::RemTail, '0', '0', nullptr, gives}; }
Op Find(const char* name, char gives, char from = '0') { return {Call::FindName, '0', from, name, gives}; }

struct Row
{
    int line;
    std::vector<Op> ops;
    const char* order; // the list, head to tail, at the end
};

class Lists : public ::testing::Test
{
protected:
    void SetUp() override
    {
        IExec->NewList(&m_List);
        for (int i = 0; i < kNodeCount; ++i)
        {
            m_Nodes[i] = {};
            m_Nodes[i].ln_Name = const_cast<STRPTR>(kNodes[i].name);
            m_Nodes[i].ln_Pri = kNodes[i].pri;
        }
    }

    Node* NodeNamed(char letter)
    {
        for (int i = 0; i < kNodeCount; ++i)
            if (kNodes[i].letter == letter)
                return &m_Nodes[i];
        return nullptr; // '0'
    }

    char LetterOf(const Node* node) const
    {
        for (int i = 0; i < kNodeCount; ++i)
            if (node == &m_Nodes[i])
                return kNodes[i].letter;
        return node == nullptr ? '0' : '?';
    }

    // Makes the call; the node it returns, or ' ' for a call that returns
    // nothing.
    char Apply(const Op& op)
    {
        Node* node = NodeNamed(op.node);
        switch (op.call)
        {
        case Call::AddHead:
            IExec->AddHead(&m_List, node);
            return ' ';
        case Call::AddTail:
            IExec->AddTail(&m_List, node);
            return ' ';
        case Call::Insert:
            IExec->Insert(&m_List, node, NodeNamed(op.from));
            return ' ';
        case Call::Enqueue:
            IExec->Enqueue(&m_List, node);
            return ' ';
        case Call::Remove:
            IExec->Remove(node);
            return ' ';
        case Call::RemHead:
            return LetterOf(IExec->RemHead(&m_List));
        case Call::RemTail:
            return LetterOf(IExec->RemTail(&m_List));
        case Call::FindName:
        {
            // Going on from a node: the node passed as the list, whose
            // successor link lies where a list's head does.
            List* start = op.from == '0' ? &m_List : reinterpret_cast<List*>(NodeNamed(op.from));
            return LetterOf(IExec->FindName(start, op.name));
        }
        }
        return '?';
    }

    // The list head to tail; every back link and lh_TailPred checked.
    std::string Order()
    {
        std::string order;
        Node* before = reinterpret_cast<Node*>(&m_List.lh_Head);
        for (Node* n = m_List.lh_Head; n->ln_Succ; n = n->ln_Succ)
        {
            EXPECT_EQ(n->ln_Pred, before) << "broken back link before " << LetterOf(n);
            order += LetterOf(n);
            before = n;
            if (order.size() > static_cast<size_t>(kNodeCount))
                break; // a cycle
        }
        EXPECT_EQ(m_List.lh_TailPred, before) << "lh_TailPred is not the last node";
        EXPECT_EQ(m_List.lh_Tail, nullptr);
        EXPECT_EQ(IsListEmpty(&m_List), order.empty());
        return order;
    }

    List m_List{};
    Node m_Nodes[kNodeCount]{};
};

TEST_F(Lists, EachCallGivesThePlatformsDocumentedResult)
{
    // clang-format off
    const Row rows[] = {
        {__LINE__, {Add('a'), Add('b'), Add('c'), Head('d')}, "dabc"},
        {__LINE__, {Head('a'), Head('b')}, "ba"},
        // Insert after a node, at the head for NULL, at the tail after the last node.
        {__LINE__, {Add('a'), Add('c'), InsertAfter('a', 'b'), InsertAfter('0', 'd'), InsertAfter('c', 'e')}, "dabce"},
        {__LINE__, {InsertAfter('0', 'a')}, "a"},
        // Enqueue: by priority, highest first; after every node of the same
        // priority (first in, first out among equals).
        {__LINE__, {Enqueue('a'), Enqueue('b'), Enqueue('d')}, "bad"},
        {__LINE__, {Enqueue('a'), Enqueue('b'), Enqueue('d'), Enqueue('c'), Enqueue('e')}, "beacd"},
        {__LINE__, {Enqueue('c'), Enqueue('a')}, "ca"},
        {__LINE__, {Enqueue('e'), Enqueue('b'), Enqueue('f'), Enqueue('g')}, "gebf"},
        {__LINE__, {Add('d'), Add('b'), Enqueue('a')}, "adb"}, // before the first node of a lower priority
        // RemHead and RemTail: the end node, NULL on an empty list.
        {__LINE__, {RemHead('0'), RemTail('0')}, ""},
        {__LINE__, {Add('a'), Add('b'), Add('c'), RemHead('a'), RemTail('c'), RemTail('b'), RemHead('0'),
                    RemTail('0')}, ""},
        {__LINE__, {Add('a'), RemTail('a'), Add('b'), RemHead('b'), Add('c')}, "c"},
        // Remove from the middle, the head and the tail; the list goes on working.
        {__LINE__, {Add('a'), Add('b'), Add('c'), Add('d'), Remove('b'), Remove('a'), Remove('d'), Add('e')}, "ce"},
        {__LINE__, {Add('a'), Remove('a'), Add('b'), Head('c')}, "cb"},
        // FindName: whole names only; from a node, the next node after it
        // of that name; nodes without a name are passed over.
        {__LINE__, {Add('a'), Add('b'), Add('c'), Add('d'), Add('e'), Add('f'), Add('g'),
                    Find("alpha", 'a'), Find("alpha", 'c', 'a'), Find("alpha", '0', 'c'), Find("alph", '0'),
                    Find("alphabe", '0'), Find("alphabet", 'd'), Find("gamma", 'e', 'd'), Find("beta", '0', 'b'),
                    Find("", 'g'), Find("delta", '0')}, "abcdefg"},
        {__LINE__, {Find("alpha", '0')}, ""},
        {__LINE__, {Add('f'), Add('c'), Find("alpha", 'c')}, "fc"},
    };
    // clang-format on
    for (const Row& row : rows)
    {
        SCOPED_TRACE("row of line " + std::to_string(row.line));
        SetUp();
        for (size_t i = 0; i < row.ops.size(); ++i)
        {
            const char got = Apply(row.ops[i]);
            if (row.ops[i].gives != ' ')
            {
                EXPECT_EQ(got, row.ops[i].gives) << "call " << i;
            }
        }
        EXPECT_EQ(Order(), row.order);
    }
}

// A removed node is no longer reached from either end, so a queue built
// of RemHead and AddTail turns round without losing a node.
TEST_F(Lists, RemHeadAndAddTailTurnAQueueRound)
{
    for (const char letter : {'a', 'b', 'c'})
        IExec->AddTail(&m_List, NodeNamed(letter));
    std::string taken;
    for (int i = 0; i < 7; ++i)
    {
        Node* head = IExec->RemHead(&m_List);
        ASSERT_NE(head, nullptr);
        taken += LetterOf(head);
        IExec->AddTail(&m_List, head);
    }
    EXPECT_EQ(taken, "abcabca");
    EXPECT_EQ(Order(), "bca");
}

} // namespace

// Load: many tasks exchanging synchronous and asynchronous messages while
// their sends are cut short by CTRL-F, their timer waits are aborted by
// signals, and threads come and go.
//
// The cast: servers (QOR_Thread processes with a port and a timer) take
// messages and never send any; clients (QOR_Thread processes) send to the
// servers, synchronously (a QOR_SyncMessageT<const Item*> pointing into the
// client's own stack) and asynchronously (a counted QOR_AsyncMessageT
// that the server deletes). Servers never block on anyone, so no cycle of
// waits can form. The test's own task controls every thread: it starts
// them, raises CTRL-F (ends a send early), CTRL-D and CTRL-E (abort timer
// waits) at random ones, and keeps starting and stopping short-lived
// clients while the others send.
//
// Every message has its own number. At the end: every number sent was
// handled exactly once, every asynchronous message was deleted exactly
// once, every synchronous payload was still alive when its server read it
// (the late reply of a send cut short is kept: the message's destructor
// waits for it), and nothing is held.
//
// QOR_STRESS_MESSAGES (default 200000) sets the number of messages the
// steady clients send, QOR_STRESS_RANDOM the generators' starting value.

#include <qor/qor_message.h>
#include <qor/qor_thread.h>
#include <qor/qor_timer.h>

#include <hosted/accounting.h>

#include <dos/dos.h>
#include <proto/exec.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// 16 tasks with the test's own. Each thread object takes one signal bit of
// the controlling task, and the test's timer one more: 16, all there are.
constexpr int kServers = 5;
constexpr int kSteadyClients = 8;
constexpr int kChurnSlots = 2;
constexpr uint32 kCanary = 0x51C0FFEE;

unsigned Setting(const char* name, unsigned fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? static_cast<unsigned>(std::strtoul(value, nullptr, 0)) : fallback;
}

// What every task records, by message number.
struct Ledger
{
    explicit Ledger(size_t capacity) : sent(capacity), handled(capacity), deleted(capacity), replied(capacity) {}
    std::vector<std::atomic<uint8_t>> sent, handled, deleted, replied;
    std::atomic<uint32_t> next{0}; // the next message number
    std::atomic<uint32_t> capacity_hit{0};
    std::atomic<uint64_t> sync_sent{0}, async_sent{0}, early_ends{0}, bad_payloads{0};
    std::atomic<uint64_t> timer_waits{0}, timer_cut{0}, churn_threads{0};
    std::atomic<int64_t> async_alive{0};
    std::atomic<int> steady_done{0};

    // A fresh number, or -1 when the ledger is full.
    int64_t Take()
    {
        const uint32_t id = next.fetch_add(1, std::memory_order_relaxed);
        if (id >= sent.size())
        {
            capacity_hit.store(1);
            return -1;
        }
        return id;
    }
};

Ledger* g_Ledger = nullptr;

// The synchronous payload lives on the client's stack.
struct Item
{
    uint32 id;
    uint32 canary;
};

struct Note
{
    uint32 id;
    uint32 canary;
};

// An asynchronous message that counts its own deletions.
class CountedAsync : public QOR_AsyncMessageT<Note>
{
public:
    explicit CountedAsync(uint32 id) : QOR_AsyncMessageT<Note>(Note{id, kCanary ^ id})
    {
        g_Ledger->async_alive.fetch_add(1);
    }
    ~CountedAsync() override
    {
        g_Ledger->deleted[GetData().id].fetch_add(1);
        g_Ledger->async_alive.fetch_sub(1);
    }
};

class Server : public QOR_Thread
{
public:
    explicit Server(unsigned random) : m_Random(random) {}

    // Read by clients only between the server's start and its Destroy.
    MsgPort* Port() const { return m_Port; }

protected:
    bool OnEntry() override
    {
        m_Port = static_cast<MsgPort*>(IExec->AllocSysObject(ASOT_PORT, nullptr));
        try
        {
            m_Timer = std::make_unique<QOR_Timer>();
        }
        catch (...)
        {
            m_Timer.reset();
        }
        return m_Port != nullptr && m_Timer != nullptr;
    }

    void OnExit() override
    {
        m_Timer.reset();
        if (m_Port != nullptr)
        {
            Drain(); // nothing may stay behind in a port that goes
            IExec->FreeSysObject(ASOT_PORT, m_Port);
            m_Port = nullptr;
        }
    }

    void Run() override
    {
        const uint32 port_bit = 1UL << m_Port->mp_SigBit;
        for (;;)
        {
            // Short timeouts, often cut by the port's signal or by a
            // CTRL-D/CTRL-E of the test: the request is aborted and
            // collected each time.
            const uint32 sigs =
                m_Timer->WaitWithTimeout(port_bit | SIGBREAKF_CTRL_C | SIGBREAKF_CTRL_E, 1 + m_Random() % 4);
            g_Ledger->timer_waits.fetch_add(1, std::memory_order_relaxed);
            if (sigs & (port_bit | SIGBREAKF_CTRL_E | SIGBREAKF_CTRL_D))
                g_Ledger->timer_cut.fetch_add(1, std::memory_order_relaxed);
            Drain();
            if (sigs & SIGBREAKF_CTRL_C)
                return;
        }
    }

private:
    void Drain()
    {
        while (Message* message = IExec->GetMsg(m_Port))
        {
            QOR_Message* m = static_cast<QOR_Message*>(message);
            if (m->IsSync())
            {
                auto* sync = static_cast<QOR_SyncMessageT<const Item*>*>(m);
                const Item* item = sync->GetData();
                if (item->canary != (kCanary ^ item->id))
                    g_Ledger->bad_payloads.fetch_add(1);
                g_Ledger->handled[item->id].fetch_add(1);
                // Now and then the sender is kept waiting, so that its
                // CTRL-F comes first and the reply is a late one.
                if (m_Random() % 16 == 0)
                    m_Timer->MicroDelay(0.05 + (m_Random() % 200) / 1000.0);
                g_Ledger->replied[item->id].store(1, std::memory_order_release);
                sync->Reply();
            }
            else
            {
                auto* async = static_cast<CountedAsync*>(m);
                const Note& note = async->GetData();
                if (note.canary != (kCanary ^ note.id))
                    g_Ledger->bad_payloads.fetch_add(1);
                g_Ledger->handled[note.id].fetch_add(1);
                delete m;
            }
        }
    }

    std::minstd_rand m_Random;
    MsgPort* m_Port = nullptr;
    std::unique_ptr<QOR_Timer> m_Timer;
};

class Client : public QOR_Thread
{
public:
    // quota 0: sends until CTRL-C.
    Client(const std::vector<Server*>& servers, unsigned quota, unsigned random)
        : m_Servers(servers), m_Quota(quota), m_Random(random)
    {}

protected:
    bool OnEntry() override
    {
        try
        {
            m_Timer = std::make_unique<QOR_Timer>();
        }
        catch (...)
        {
            return false;
        }
        return true;
    }

    void OnExit() override { m_Timer.reset(); }

    void Run() override
    {
        for (unsigned sent = 0; m_Quota == 0 || sent < m_Quota; ++sent)
        {
            if (IExec->SetSignal(0, SIGBREAKF_CTRL_C) & SIGBREAKF_CTRL_C)
                return;
            const int64_t id = g_Ledger->Take();
            if (id < 0)
                break;
            MsgPort* port = m_Servers[m_Random() % m_Servers.size()]->Port();
            if (m_Random() % 2 == 0)
                SendSync(port, static_cast<uint32>(id));
            else
                SendAsync(port, static_cast<uint32>(id));
            if (m_Random() % 64 == 0)
            {
                // A timer wait that the test's CTRL-D or CTRL-E may abort.
                const uint32 sigs = m_Timer->WaitWithTimeout(SIGBREAKF_CTRL_C | SIGBREAKF_CTRL_E, 1 + m_Random() % 3);
                g_Ledger->timer_waits.fetch_add(1, std::memory_order_relaxed);
                if (sigs & (SIGBREAKF_CTRL_E | SIGBREAKF_CTRL_D))
                    g_Ledger->timer_cut.fetch_add(1, std::memory_order_relaxed);
                if (sigs & SIGBREAKF_CTRL_C)
                    return;
            }
        }
        if (m_Quota != 0)
        {
            g_Ledger->steady_done.fetch_add(1);
            IExec->Wait(SIGBREAKF_CTRL_C);
        }
    }

private:
    void SendSync(MsgPort* port, uint32 id)
    {
        const Item item{id, kCanary ^ id};
        {
            QOR_SyncMessageT<const Item*> message;
            if (!message.IsSync())
                return; // no reply port: never sent
            message.GetData() = &item;
            g_Ledger->sent[id].store(1, std::memory_order_relaxed);
            g_Ledger->sync_sent.fetch_add(1, std::memory_order_relaxed);
            message.Send(port);
            if (!g_Ledger->replied[id].load(std::memory_order_acquire))
                g_Ledger->early_ends.fetch_add(1, std::memory_order_relaxed);
            // The destructor waits for a late reply: item outlives its use.
        }
    }

    void SendAsync(MsgPort* port, uint32 id)
    {
        g_Ledger->sent[id].store(1, std::memory_order_relaxed);
        g_Ledger->async_sent.fetch_add(1, std::memory_order_relaxed);
        QOR_Message* message = new CountedAsync(id);
        message->Send(port); // the server owns it from here
    }

    const std::vector<Server*>& m_Servers;
    unsigned m_Quota;
    std::minstd_rand m_Random;
    std::unique_ptr<QOR_Timer> m_Timer;
};

TEST(Stress, MessagesArriveOnceUnderBreaksAbortsAndThreadChurn)
{
    const unsigned messages = Setting("QOR_STRESS_MESSAGES", 200000);
    const unsigned random_start = Setting("QOR_STRESS_RANDOM", 20240601);
    const auto deadline = Clock::now() + std::chrono::seconds(Setting("QOR_STRESS_SECONDS", 240));
    std::printf("stress: %u messages from %d steady clients, random start %u\n", messages, kSteadyClients,
                random_start);

    // Room for the churn clients' messages too.
    Ledger ledger(messages * 2 + 100000);
    g_Ledger = &ledger;
    const hosted::Held before = hosted::HeldBy();
    std::minstd_rand random(random_start);
    const auto started = Clock::now();

    std::vector<std::unique_ptr<Server>> servers;
    std::vector<Server*> server_list;
    for (int i = 0; i < kServers; ++i)
    {
        servers.push_back(std::make_unique<Server>(random_start + 1 + i));
        ASSERT_NE(servers.back()->Create(("StressServer" + std::to_string(i)).c_str(), 0, 65536), nullptr);
        server_list.push_back(servers.back().get());
    }
    std::vector<std::unique_ptr<Client>> clients;
    const unsigned quota = messages / kSteadyClients;
    for (int i = 0; i < kSteadyClients; ++i)
    {
        clients.push_back(std::make_unique<Client>(server_list, quota + (i == 0 ? messages % kSteadyClients : 0),
                                                   random_start + 100 + i));
        ASSERT_NE(clients.back()->Create(("StressClient" + std::to_string(i)).c_str(), 0, 65536), nullptr);
    }

    // The test's task: breaks at random, and short-lived clients started
    // and stopped while the steady ones send.
    bool timed_out = false;
    {
        QOR_Timer pacer;
        std::unique_ptr<Client> churn[kChurnSlots];
        unsigned churn_number = 0;
        while (ledger.steady_done.load() < kSteadyClients)
        {
            if (Clock::now() > deadline)
            {
                timed_out = true;
                break;
            }
            pacer.MicroDelay((200 + random() % 800) / 1000.0); // 0.2 to 1 ms
            const uint32 which = random() % 8;
            QOR_Thread* target = which < 5 ? static_cast<QOR_Thread*>(clients[random() % kSteadyClients].get())
                                           : static_cast<QOR_Thread*>(servers[random() % kServers].get());
            target->Signal(which < 3 ? SIGBREAKF_CTRL_F : which < 6 ? SIGBREAKF_CTRL_D : SIGBREAKF_CTRL_E);
            std::unique_ptr<Client>& slot = churn[random() % kChurnSlots];
            if (slot == nullptr)
            {
                slot = std::make_unique<Client>(server_list, 0, random());
                if (slot->Create(("StressChurn" + std::to_string(churn_number++)).c_str(), 0, 65536) == nullptr)
                    ADD_FAILURE() << "a churn client did not start";
                ledger.churn_threads.fetch_add(1);
            }
            else if (random() % 4 == 0)
            {
                slot->Signal(SIGBREAKF_CTRL_F);
                slot->Destroy();
                slot.reset();
            }
        }
        for (auto& slot : churn)
            if (slot != nullptr)
            {
                slot->Destroy();
                slot.reset();
            }
    }
    for (auto& client : clients)
        client->Destroy();
    clients.clear();
    for (auto& server : servers)
        server->Destroy();
    servers.clear();
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    ASSERT_FALSE(timed_out) << "the steady clients did not finish in time";

    // Every number taken was either sent (and then handled once) or not
    // sent at all (a client stopped between taking and sending).
    const uint32_t taken = std::min<uint32_t>(ledger.next.load(), static_cast<uint32_t>(ledger.sent.size()));
    uint64_t exchanged = 0, lost = 0, twice = 0, unsent_handled = 0, deleted_wrong = 0;
    for (uint32_t id = 0; id < taken; ++id)
    {
        const unsigned handled = ledger.handled[id].load();
        if (ledger.sent[id].load())
        {
            ++exchanged;
            lost += handled == 0;
            twice += handled > 1;
        }
        else
        {
            unsent_handled += handled != 0;
        }
        deleted_wrong += ledger.deleted[id].load() > 1;
    }
    uint64_t async_deleted = 0;
    for (uint32_t id = 0; id < taken; ++id)
        async_deleted += ledger.deleted[id].load();
    std::printf("stress: %llu messages exchanged (%llu synchronous, %llu asynchronous) in %.1f s; %llu sends "
                "ended early by CTRL-F; %llu timer waits, %llu cut short by a signal; %llu churn threads; "
                "lost %llu, handled twice %llu\n",
                static_cast<unsigned long long>(exchanged), static_cast<unsigned long long>(ledger.sync_sent.load()),
                static_cast<unsigned long long>(ledger.async_sent.load()), seconds,
                static_cast<unsigned long long>(ledger.early_ends.load()),
                static_cast<unsigned long long>(ledger.timer_waits.load()),
                static_cast<unsigned long long>(ledger.timer_cut.load()),
                static_cast<unsigned long long>(ledger.churn_threads.load()), static_cast<unsigned long long>(lost),
                static_cast<unsigned long long>(twice));
    EXPECT_EQ(ledger.capacity_hit.load(), 0u);
    EXPECT_GE(exchanged, messages);
    EXPECT_EQ(lost, 0u);
    EXPECT_EQ(twice, 0u);
    EXPECT_EQ(unsent_handled, 0u);
    EXPECT_EQ(deleted_wrong, 0u) << "asynchronous messages deleted twice";
    EXPECT_EQ(async_deleted, ledger.async_sent.load()) << "asynchronous messages not deleted";
    EXPECT_EQ(ledger.async_alive.load(), 0) << "asynchronous messages leaked";
    EXPECT_EQ(ledger.bad_payloads.load(), 0u) << "payloads read after their sender let them go";
    EXPECT_GT(ledger.churn_threads.load(), 0u);
    EXPECT_GT(ledger.timer_cut.load(), 0u);
    g_Ledger = nullptr;
    EXPECT_TRUE(hosted::HeldBy() == before) << "something is still held at the end";
}

} // namespace

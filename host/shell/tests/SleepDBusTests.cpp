// Sleep and wake from a logind on a real D-Bus bus (python3-dbusmock's logind template in the private
// session of dbus-run-session): the delay inhibitor is held while awake and let go once the drain is
// sent, and the runtime hears "sleep" and, when nothing else waits, "resume".

#include "host/shell/tests/ModelFixture.h"

#include "platform/power/LogindSleepSource.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDBusVariant>
#include <QProcess>

#include <cstdlib>

namespace quillmere::host::testing {
namespace {

// Drives the model's sleep handling through real D-Bus traffic with a mock logind. SetUp starts
// the mock on the session bus and waits for its name; prepareForSleep() makes it emit the signal,
// which LogindSleepSource receives and SleepWatcher carries to the model. The results are read
// from two sides: the inhibitors that the mock lists and the commands written to the fake child.
// Since signals arrive through the event loop, the test spins on a condition after each one before
// it compares commands.
constexpr const char* python = "/usr/bin/python3";

// The text fields of one entry in logind's inhibitor list; the user and process ids that follow
// them are read but not kept.
struct Inhibitor {
    QString what, who, why, mode;
};

class SleepDBusTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "no private D-Bus session (run under dbus-run-session)";
        // Any result but 0 skips the test, including the negative ones QProcess::execute returns
        // when python cannot be started or crashes.
        if (QProcess::execute(python, {"-c", "import dbusmock"}) != 0)
            GTEST_SKIP() << "python3-dbusmock is not installed";
        bus = std::make_unique<QDBusConnection>(QDBusConnection::sessionBus());
        ASSERT_TRUE(bus->isConnected());
        logind.setProgram(python);
        logind.setArguments({"-m", "dbusmock", "--session", "-t", "logind"});
        logind.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        logind.start();
        ASSERT_TRUE(logind.waitForStarted());
        // waitForStarted() only tells that the python process exists. The mock claims its bus name
        // later, and calls made before that would fail.
        ASSERT_TRUE(spinUntil([&] { return bus->interface()->isServiceRegistered("org.freedesktop.login1").value(); }))
            << "the mock logind did not come up";
    }
    void TearDown() override {
        ModelTest::TearDown();
        if (logind.state() != QProcess::NotRunning) {
            // A skipped SetUp leaves the process not running, so this is passed over. Otherwise
            // the mock gets up to 5 s to end before its QProcess member is destroyed.
            logind.terminate();
            logind.waitForFinished(5000);
        }
    }

    std::vector<Inhibitor> inhibitors() {
        auto call = QDBusMessage::createMethodCall(
            "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "ListInhibitors");
        const QDBusMessage reply = bus->call(call);
        std::vector<Inhibitor> out;
        // An error or an empty reply gives an empty list, which holdsDelay() reports as no delay
        // held.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return out;
        const auto argument = reply.arguments().first().value<QDBusArgument>();
        argument.beginArray();
        while (!argument.atEnd()) {
            Inhibitor i;
            uint uid = 0, pid = 0;
            argument.beginStructure();
            // The reads have to follow the order on the wire, four strings and then two unsigned
            // numbers, between the begin and end of the structure.
            argument >> i.what >> i.who >> i.why >> i.mode >> uid >> pid;
            argument.endStructure();
            out.push_back(i);
        }
        argument.endArray();
        return out;
    }
    bool holdsDelay() {
        for (const auto& i : inhibitors())
            if (i.what == "sleep" && i.who == "Quillmere" && i.mode == "delay") return true;
        return false;
    }
    void prepareForSleep(bool start) {
        auto call = QDBusMessage::createMethodCall(
            "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock", "EmitSignal");
        // EmitSignal takes the interface, the signal name, the D-Bus signature and a list of
        // variants. The signature "b" announces one boolean, so the flag is wrapped in a
        // QDBusVariant.
        call << QStringLiteral("org.freedesktop.login1.Manager") << QStringLiteral("PrepareForSleep")
             << QStringLiteral("b") << QVariantList{QVariant::fromValue(QDBusVariant(start))};
        const QDBusMessage reply = bus->call(call);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }
    // Boils the child's input down to short strings, for example
    // {"cmd":"drain","mode":"now","reason":"sleep"} to "drain now sleep". Other commands are
    // dropped, so the start's own lines do not disturb the comparisons.
    std::vector<std::string> drainsAndResumes(const platform::FakeChildProcess& child) {
        std::vector<std::string> out;
        for (const auto& line : linesWritten(child)) {
            const auto cmd = line.value("cmd", "");
            if (cmd == "drain") out.push_back("drain " + line.value("mode", "") + " " + line.value("reason", ""));
            if (cmd == "resume") out.push_back("resume");
        }
        return out;
    }

    std::unique_ptr<QDBusConnection> bus;
    QProcess logind;
};

TEST_F(SleepDBusTest, PrepareForSleepDrainsTheRuntimeBeforeLettingTheSuspendGo) {
    auto* child = startPaired();
    ASSERT_TRUE(child);
    std::vector<std::string> logged;
    platform::LogindSleepSource source([&](const std::string& line) { logged.push_back(line); }, *bus);
    SleepWatcher watcher(*model, model.get(), source);
    EXPECT_TRUE(holdsDelay()) << "a delay inhibitor is held while awake";

    prepareForSleep(true);
    ASSERT_TRUE(spinUntil([&] { return model->asleep(); })) << "the sleep signal did not arrive";
    // Compared without another wait: the drain has to be written already by the time the model is
    // seen asleep.
    EXPECT_EQ(drainsAndResumes(*child), std::vector<std::string>{"drain now sleep"});
    // Letting the delay go travels over the bus, so it is polled for rather than checked once.
    EXPECT_TRUE(spinUntil([&] { return !holdsDelay(); })) << "the delay is let go once the drain is sent";

    prepareForSleep(false);
    ASSERT_TRUE(spinUntil([&] { return !model->asleep(); }));
    EXPECT_EQ(drainsAndResumes(*child), (std::vector<std::string>{"drain now sleep", "resume"}));
    EXPECT_TRUE(spinUntil([&] { return holdsDelay(); })) << "awake again: the delay is taken again";

    // A second sleep while an update drain waits: no resume on wake.
    prepareForSleep(true);
    ASSERT_TRUE(spinUntil([&] { return model->asleep(); }));
    // Added while asleep, so that on waking the sleep reason goes but "update" remains; the list
    // below therefore ends with the second drain and has no second "resume".
    model->drainReasons().insert("update");
    prepareForSleep(false);
    ASSERT_TRUE(spinUntil([&] { return !model->asleep(); }));
    EXPECT_EQ(drainsAndResumes(*child), (std::vector<std::string>{"drain now sleep", "resume", "drain now sleep"}));
    EXPECT_TRUE(logged.empty());
}

}  // namespace
}  // namespace quillmere::host::testing

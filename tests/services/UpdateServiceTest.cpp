/*
 * Runs the update service against a scripted manifest source, a clock the test sets and a hook
 * that reports finished requests. A test prepares the server and perhaps the state file before
 * start(), because the service reads its saved state while it is constructed. Requests run on the
 * service's own thread, which fetches, updates status and file, then calls the hook; tests wait
 * for that before they look at results. The hook holds the thread until holdAfterRequest is
 * signalled. The server is shared with the source so its counters outlive the service.
 */
#include "services/UpdateService.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <deque>

namespace
{
using namespace QuenUpdate;

// These are 64-bit because 31 * dayMs, used below, is 2,678,400,000 and would overflow a 32-bit
// int.
constexpr juce::int64 hourMs = 3600000;
constexpr juce::int64 dayMs = 24 * hourMs;
constexpr juce::int64 startMs = 1750000000000; // a fixed "now" for the test clock
constexpr int waitMs = 10000;                  // generous bound on an event the code must raise

juce::MemoryBlock bytes (const juce::String& text)
{
    return {text.toRawUTF8(), text.getNumBytesAsUTF8()};
}

juce::String manifestOffering (const juce::String& version, const juce::String& url)
{
    return R"({"schemaVersion": 1, "products": {"Quendral": [{"channel": "stable", "version": ")" + version +
           R"(", "downloadPage": ")" + url + R"("}]}})";
}

FetchResult received (const juce::String& body)
{
    return {FetchResult::Outcome::received, bytes (body)};
}

// Hands out canned responses in order (the last one repeats); optionally holds each fetch until
// released or cancelled, as a stalled server would.
struct CannedServer
{
    // Guards responses. holdFetches has no guard and must be set before start() creates the thread
    // that reads it.
    juce::CriticalSection lock;
    // Starts with one default result, which the service reports as unavailable. The queue must not
    // become empty, because fetch() takes the front unchecked, so respond() needs at least one
    // entry.
    std::deque<FetchResult> responses{FetchResult{}};
    bool holdFetches = false;

    std::atomic<int> fetches{0};
    std::atomic<bool> cancelled{false};
    juce::WaitableEvent fetchEntered;
    juce::WaitableEvent releaseFetch{true};

    void respond (std::initializer_list<FetchResult> list)
    {
        const juce::ScopedLock sl (lock);
        responses.assign (list.begin(), list.end());
    }
};

class CannedSource : public ManifestSource
{
public:
    explicit CannedSource (std::shared_ptr<CannedServer> s) : server (std::move (s)) {}

    FetchResult fetch() override
    {
        // Counted and signalled before the wait, so that a test can see a fetch has begun while it
        // is still held, and a cancelled fetch is counted too.
        ++server->fetches;
        server->fetchEntered.signal();

        if (server->holdFetches)
            server->releaseFetch.wait (-1);

        // Tested after the wait because cancel() is one of the ways out of it. A cancelled fetch
        // leaves the queue untouched.
        if (server->cancelled)
            return {};

        const juce::ScopedLock sl (server->lock);
        auto result = server->responses.front();

        if (server->responses.size() > 1)
            server->responses.pop_front();

        return result;
    }

    void cancel() override
    {
        // The flag must be set before the signal; in the other order a woken fetch could miss it
        // and hand out a response.
        server->cancelled = true;
        server->releaseFetch.signal();
    }

private:
    std::shared_ptr<CannedServer> server;
};

class UpdateServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The file name comes from the test name, so tests do not read one another's state, and a
        // file left by an aborted run is removed.
        stem = juce::String ("UpdateServiceTest-") + info->name();
        stem = stem.replaceCharacters ("/", "-");
        stateFile().deleteFile();
    }

    void TearDown() override
    {
        // The service goes first, because its thread may still write the state file and calls back
        // into members of this fixture.
        service.reset();
        stateFile().deleteFile();
    }

    juce::File stateFile() const { return Service::stateFileFor (stem); }

    void writeState (const juce::String& json)
    {
        ASSERT_TRUE (stateFile().getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (stateFile().replaceWithText (json));
    }

    // Times are quoted strings, as the service itself saves them. The url is pasted in raw, so
    // quotes in it must already be JSON-escaped.
    static juce::String stateJson (bool automatic, juce::int64 attempt, juce::int64 success,
                                   const juce::String& version = {}, const juce::String& url = {})
    {
        return R"({"automaticallyCheck": )" + juce::String (automatic ? "true" : "false") +
               R"(, "lastAttemptMs": ")" + juce::String (attempt) + R"(", "lastSuccessfulMs": ")" +
               juce::String (success) + R"(", "availableVersion": ")" + version + R"(", "availableUrl": ")" +
               url + R"("})";
    }

    void start()
    {
        Service::Dependencies dependencies;
        // The source is bound to the server current at this moment, so a test that wants a new
        // server replaces it before calling start().
        dependencies.source = std::make_unique<CannedSource> (server);
        dependencies.clock = [this] { return clockMs.load(); };
        dependencies.openUrl = [this] (const juce::String& url)
        {
            opened.add (url);
            return true;
        };
        dependencies.requestHandled = [this] (bool checkRan)
        {
            {
                // The lock is released before the hold below; kept across it, nextRequestHandled()
                // could not read the result while the thread is parked here.
                const juce::ScopedLock sl (handledLock);
                handled.push_back (checkRan);
            }
            handledEvent.signal();
            holdAfterRequest.wait (-1);
        };

        service = std::make_unique<Service> ("Quendral", stem, "Quendral", std::move (dependencies));
    }

    // Waits until the update thread has dealt with one more request; true when that request ran a check.
    ::testing::AssertionResult nextRequestHandled (bool expectCheckRan = true)
    {
        // The event does not count signals, so a test awaits one request before it lets the next
        // finish. A timeout returns a failure with text instead of hanging the run.
        if (!handledEvent.wait (waitMs))
            return ::testing::AssertionFailure() << "the update thread handled no request";

        const juce::ScopedLock sl (handledLock);
        const auto ran = handled.front();
        handled.pop_front();

        if (ran != expectCheckRan)
            return ::testing::AssertionFailure() << (ran ? "a check ran" : "the request was dropped");

        return ::testing::AssertionSuccess();
    }

    void checkAndWait()
    {
        service->checkNow();
        ASSERT_TRUE (nextRequestHandled());
    }

    juce::String stem;
    std::shared_ptr<CannedServer> server = std::make_shared<CannedServer>();
    std::atomic<juce::int64> clockMs{startMs};
    juce::StringArray opened;

    juce::CriticalSection handledLock;
    // One entry per finished request, true if it ran a check and false if it was dropped; guarded
    // by handledLock.
    std::deque<bool> handled;
    juce::WaitableEvent handledEvent;
    // Manual reset, so one signal lets this and later requests through. A test that leaves it
    // unsignalled keeps the thread parked after its first request, and must open it before the
    // service is destroyed so that the thread can finish.
    juce::WaitableEvent holdAfterRequest{true};

    std::unique_ptr<Service> service;
};

const juce::String upToDate ("Quendral is up to date (v0.1.0 rev96).");
const juce::String unavailable ("Update service unavailable. Your plugin works normally offline.");

TEST_F (UpdateServiceTest, StartsIdleUnderTheTemporaryHome)
{
    holdAfterRequest.signal();
    start();

    EXPECT_EQ (service->getThreadName(), "QuenUpdate-Quendral");
    EXPECT_TRUE (service->isThreadRunning());
    EXPECT_EQ (service->getStatusText(), "No update check performed.");
    EXPECT_FALSE (service->hasUpdate());
    EXPECT_FALSE (service->automaticallyCheck);
    EXPECT_FALSE (service->busy);
    EXPECT_FALSE (stateFile().exists());

    const auto expected =
        quendral::test::TempHome::appData().getChildFile ("Talvenmirrowick/Updates/" + stem + ".json");
    EXPECT_EQ (stateFile(), expected);
    EXPECT_TRUE (stateFile().isAChildOf (quendral::test::TempHome::processHome()));
}

TEST_F (UpdateServiceTest, EachOutcomeGivesItsStatusAndTimes)
{
    struct Case
    {
        const char* name;
        FetchResult response;
        juce::String status, version, url;
        // True where the manifest was read and listed the product, even with nothing newer. It
        // decides whether lastSuccessfulMs moves from 0 to startMs; lastAttemptMs moves in every
        // row.
        bool succeeded;
    };

    const Case cases[] = {
        {"no response", {}, unavailable, "", "", false},
        {"too large", {FetchResult::Outcome::tooLarge, {}}, "Update manifest is too large.", "", "", false},
        {"not JSON", received ("<html>502</html>"), "Update manifest has an unsupported format.", "", "",
         false},
        {"schema 2", received (R"({"schemaVersion": 2, "products": {"Quendral": []}})"),
         "Update manifest has an unsupported format.", "", "", false},
        {"not listed", received (R"({"schemaVersion": 1, "products": {"Other": []}})"),
         "Quendral is not listed in the update manifest.", "", "", false},
        {"nothing newer", received (manifestOffering ("0.1.0", "https://e.example/0.1.0")), upToDate, "", "",
         true},
        {"newer", received (manifestOffering ("0.2.0", "https://e.example/0.2.0")),
         "New version available: 0.2.0", "0.2.0", "https://e.example/0.2.0", true},
    };

    holdAfterRequest.signal();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        stateFile().deleteFile();
        server = std::make_shared<CannedServer>(); // a destroyed service leaves its source cancelled
        server->respond ({c.response});
        start();

        // A user's check runs although automatic checks are off.
        ASSERT_FALSE (service->automaticallyCheck);
        checkAndWait();

        EXPECT_EQ (service->getStatusText(), c.status);
        EXPECT_EQ (service->getAvailableVersion(), c.version);
        EXPECT_EQ (service->getAvailableUrl(), c.url);
        EXPECT_EQ (service->hasUpdate(), c.version.isNotEmpty());
        EXPECT_FALSE (service->busy);

        const auto saved = juce::JSON::parse (stateFile());
        EXPECT_EQ (saved["lastAttemptMs"].toString(), juce::String (startMs));
        EXPECT_EQ (saved["lastSuccessfulMs"].toString(), c.succeeded ? juce::String (startMs) : "0");
        service.reset();
    }
}

TEST_F (UpdateServiceTest, ShowsCheckingAndRunsOneCheckAtATime)
{
    server->holdFetches = true;
    server->respond ({received (manifestOffering ("0.2.0", "https://e.example/a"))});
    holdAfterRequest.signal();
    start();

    service->checkNow();
    service->checkNow();
    // The status is already set when checkNow() returns, so this needs no wait; busy, below, is
    // read once the fetch is known to have begun.
    EXPECT_EQ (service->getStatusText(), "Checking for updates...");

    ASSERT_TRUE (server->fetchEntered.wait (waitMs));
    EXPECT_TRUE (service->busy);

    // Requests while a check runs are dropped, automatic ones too.
    service->checkNow();
    // With no earlier check on record this call would normally request one by itself, so this line
    // and the next both try to queue a duplicate.
    service->setAutomaticallyCheck (true);
    service->checkIfDue();
    EXPECT_EQ (service->getStatusText(), "Checking for updates...");

    server->releaseFetch.signal();
    ASSERT_TRUE (nextRequestHandled());
    EXPECT_EQ (service->getStatusText(), "New version available: 0.2.0");

    // Destroying the service cancels any further fetch, so a queued duplicate would still be counted.
    service.reset();
    EXPECT_EQ (server->fetches.load(), 1);
}

TEST_F (UpdateServiceTest, FailedCheckKeepsTheOfferAndEmptyResultWithdrawsIt)
{
    server->respond ({received (manifestOffering ("0.2.0", "https://e.example/a")), FetchResult{},
                      received (manifestOffering ("0.1.0", "https://e.example/old"))});
    holdAfterRequest.signal();
    start();

    checkAndWait();
    ASSERT_TRUE (service->hasUpdate());

    // Moving the clock tells the two stored times apart: after the failure the attempt is startMs
    // + hourMs while the success is still startMs.
    clockMs += hourMs;
    checkAndWait();
    EXPECT_EQ (service->getStatusText(), unavailable);
    EXPECT_TRUE (service->hasUpdate());
    EXPECT_EQ (service->getAvailableVersion(), "0.2.0");
    EXPECT_EQ (juce::JSON::parse (stateFile())["lastSuccessfulMs"].toString(), juce::String (startMs));
    EXPECT_EQ (juce::JSON::parse (stateFile())["lastAttemptMs"].toString(), juce::String (startMs + hourMs));

    clockMs += hourMs;
    checkAndWait();
    EXPECT_EQ (service->getStatusText(), upToDate);
    EXPECT_FALSE (service->hasUpdate());
    EXPECT_EQ (service->getAvailableVersion(), "");
    EXPECT_EQ (service->getAvailableUrl(), "");
    EXPECT_EQ (juce::JSON::parse (stateFile())["availableVersion"].toString(), "");
}

TEST_F (UpdateServiceTest, AutomaticCheckRunsOnlyWhenDue)
{
    struct Case
    {
        const char* name;
        bool automatic;
        juce::int64 attempt, success; // stored times; 0 = never
        bool due;
    };

    // A check is due when automatic checks are on, the last success is at least 30 days old and
    // the last attempt at least one day old. A success 31 days ago with a try 2 hours ago fails on
    // the attempt; exactly 30 days and 1 day passes both, and one millisecond less than 30 days
    // does not. Zero or negative means never, which meets its condition, whereas a time in the
    // future blocks the check.
    const Case cases[] = {
        {"switched off", false, 0, 0, false},
        {"never checked", true, 0, 0, true},
        {"succeeded an hour ago", true, startMs - hourMs, startMs - hourMs, false},
        {"succeeded 31 days ago, tried 2 hours ago", true, startMs - 2 * hourMs, startMs - 31 * dayMs, false},
        {"both 31 days ago", true, startMs - 31 * dayMs, startMs - 31 * dayMs, true},
        {"exactly 30 days and 1 day", true, startMs - dayMs, startMs - 30 * dayMs, true},
        {"just under 30 days", true, startMs - 30 * dayMs + 1, startMs - 30 * dayMs + 1, false},
        {"failed 23 hours ago", true, startMs - 23 * hourMs, 0, false},
        {"failed 25 hours ago", true, startMs - 25 * hourMs, 0, true},
        {"attempt in the future", true, startMs + hourMs, 0, false},
        {"success in the future", true, 0, startMs + hourMs, false},
        {"negative times count as never", true, -5, -5, true},
    };

    holdAfterRequest.signal();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        server = std::make_shared<CannedServer>();
        writeState (stateJson (c.automatic, c.attempt, c.success));
        start();
        ASSERT_EQ ((bool) service->automaticallyCheck, c.automatic);

        service->checkIfDue();

        if (c.due)
        {
            ASSERT_TRUE (nextRequestHandled());
            EXPECT_EQ (server->fetches.load(), 1);
        }
        else
        {
            // No request means the status cannot change and nothing can be fetched.
            EXPECT_EQ (service->getStatusText(), "No update check performed.");
            // Destroying the service ends its thread, so the count read next is final. The later
            // reset then finds an empty pointer and does nothing.
            service.reset();
            EXPECT_EQ (server->fetches.load(), 0);
        }

        service.reset();
    }
}

TEST_F (UpdateServiceTest, TimesStoredAsNumbersAreRead)
{
    // The times are unquoted numbers here. Had they been read as 0, the check would count as never
    // made and the status would change to checking.
    writeState (R"({"automaticallyCheck": true, "lastAttemptMs": )" + juce::String (startMs - hourMs) +
                R"(, "lastSuccessfulMs": )" + juce::String (startMs - hourMs) + "}");
    holdAfterRequest.signal();
    start();

    service->checkIfDue();
    EXPECT_EQ (service->getStatusText(), "No update check performed.");
}

TEST_F (UpdateServiceTest, SwitchingOnSavesAtOnceAndChecksWhenNeverChecked)
{
    server->respond ({received (manifestOffering ("0.1.0", "https://e.example/a"))});
    holdAfterRequest.signal();
    start();

    service->setAutomaticallyCheck (true);
    ASSERT_TRUE (nextRequestHandled());
    EXPECT_EQ (service->getStatusText(), upToDate);
    EXPECT_TRUE ((bool) juce::JSON::parse (stateFile())["automaticallyCheck"]);

    // Just checked: switching off and on again saves each time but starts no second check.
    service->setAutomaticallyCheck (false);
    EXPECT_FALSE ((bool) juce::JSON::parse (stateFile())["automaticallyCheck"]);
    service->setAutomaticallyCheck (true);
    EXPECT_TRUE ((bool) juce::JSON::parse (stateFile())["automaticallyCheck"]);
    EXPECT_EQ (service->getStatusText(), upToDate);

    service.reset();
    EXPECT_EQ (server->fetches.load(), 1);
}

TEST_F (UpdateServiceTest, DroppedAutomaticRequestRestoresTheStatus)
{
    start();

    // The first (failed) check holds the update thread in the hook, so the next request stays pending.
    service->checkNow();
    ASSERT_TRUE (nextRequestHandled());
    ASSERT_EQ (service->getStatusText(), unavailable);

    // After a failure the next automatic check is due once a day has passed, so two days make the
    // switch below queue a request.
    clockMs += 2 * dayMs;
    service->setAutomaticallyCheck (true);
    ASSERT_EQ (service->getStatusText(), "Checking for updates...");
    service->setAutomaticallyCheck (false);

    // The thread now picks up the pending request, finds automatic checks off and drops it. The
    // hook reports false, the earlier status text returns and no second fetch is made.
    holdAfterRequest.signal();
    ASSERT_TRUE (nextRequestHandled (false));
    EXPECT_EQ (service->getStatusText(), unavailable);
    EXPECT_EQ (server->fetches.load(), 1);
}

TEST_F (UpdateServiceTest, StateFileIsOneLineOfJsonInKeyOrder)
{
    server->respond ({received (manifestOffering ("0.2.0", "https://e.example/q?a=1&b=2"))});
    holdAfterRequest.signal();
    start();
    checkAndWait();

    // The times are strings, the keys keep this order and the ampersand is not escaped. The whole
    // file is compared, so a trailing newline would also fail.
    const auto expected = R"({"automaticallyCheck": false, "lastAttemptMs": ")" + juce::String (startMs) +
                          R"(", "lastSuccessfulMs": ")" + juce::String (startMs) +
                          R"(", "availableVersion": "0.2.0", "availableUrl": "https://e.example/q?a=1&b=2"})";

    juce::MemoryBlock raw;
    ASSERT_TRUE (stateFile().loadFileAsData (raw));
    EXPECT_EQ (raw.toString(), expected);
    EXPECT_NE (static_cast<const char*> (raw.getData())[0], '\xef'); // no byte-order mark

    // Nothing but the file itself is left in the folder (the temporary copy was swapped in).
    EXPECT_EQ (
        stateFile().getParentDirectory().getNumberOfChildFiles (juce::File::findFiles, "*" + stem + "*"), 1);
}

TEST_F (UpdateServiceTest, RestoresAnOfferOnlyWhenStillNewerAndHttps)
{
    struct Case
    {
        const char* name;
        juce::String file;
        bool restored;
    };

    // Against the running 0.1.0, the middle rows each break one condition: not newer, another
    // major or an unacceptable address. The last three are files that cannot be used at all, and
    // construction must still succeed with no offer.
    const Case cases[] = {
        {"newer https", stateJson (false, 1, 1, "0.2.0", "https://e.example/a"), true},
        {"same version", stateJson (false, 1, 1, "0.1.0", "https://e.example/a"), false},
        {"other major", stateJson (false, 1, 1, "1.0.0", "https://e.example/a"), false},
        {"http address", stateJson (false, 1, 1, "0.2.0", "http://e.example/a"), false},
        {"shell syntax", stateJson (false, 1, 1, "0.2.0", R"(https://e.example/\";touch x;\")"), false},
        {"command substitution", stateJson (false, 1, 1, "0.2.0", "https://e.example/$(touch x)"), false},
        {"no address", stateJson (false, 1, 1, "0.2.0", ""), false},
        {"not JSON", "automaticallyCheck=true", false},
        {"nested too deep", juce::String::repeatedString ("[", 100000), false},
        {"oversized", "{\"x\": \"" + juce::String::repeatedString ("a", 70000) + "\"}", false},
    };

    holdAfterRequest.signal();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        writeState (c.file);
        start();

        EXPECT_EQ (service->hasUpdate(), c.restored);
        EXPECT_EQ (service->getStatusText(),
                   c.restored ? juce::String ("New version available: 0.2.0") : "No update check performed.");
        EXPECT_EQ (service->openDownloadPage(), c.restored);
        EXPECT_EQ (opened.size(), c.restored ? 1 : 0);

        // A forgotten offer leaves the file at the next save.
        service->setAutomaticallyCheck (false);
        EXPECT_EQ (juce::JSON::parse (stateFile())["availableVersion"].toString(), c.restored ? "0.2.0" : "");

        service.reset();
        opened.clear();
    }
}

TEST_F (UpdateServiceTest, LaterInstanceSeesTheSharedOffer)
{
    server->respond ({received (manifestOffering ("0.3.1", "https://e.example/0.3.1"))});
    holdAfterRequest.signal();
    start();
    checkAndWait();

    Service::Dependencies quiet;
    // This instance has its own server with nothing to offer and requests no check, so the offer
    // must come from what the first one stored under the same stem. Clock, openUrl and hook are
    // left unset, which construction accepts.
    quiet.source = std::make_unique<CannedSource> (std::make_shared<CannedServer>());
    Service later ("Quendral", stem, "Quendral", std::move (quiet));

    EXPECT_EQ (later.getStatusText(), "New version available: 0.3.1");
    EXPECT_EQ (later.getAvailableUrl(), "https://e.example/0.3.1");
    EXPECT_TRUE (later.hasUpdate());
}

TEST_F (UpdateServiceTest, OpensOnlyTheOfferedPage)
{
    server->respond ({received (manifestOffering ("0.2.0", "https://e.example/dl"))});
    holdAfterRequest.signal();
    start();

    // Before a check there is no offer, so the call returns false and the callback is not reached.
    EXPECT_FALSE (service->openDownloadPage());
    EXPECT_TRUE (opened.isEmpty());

    checkAndWait();
    EXPECT_TRUE (service->openDownloadPage());
    EXPECT_EQ (opened, juce::StringArray ("https://e.example/dl"));
}

TEST_F (UpdateServiceTest, ShutdownCancelsAStalledFetch)
{
    server->holdFetches = true;
    holdAfterRequest.signal();
    start();

    service->checkNow();
    // Destruction must start while the thread is inside the fetch, otherwise the test could pass
    // without a cancel being needed.
    ASSERT_TRUE (server->fetchEntered.wait (waitMs));

    // Without the cancel the thread would sit in the fetch past the stop time-out and be killed,
    // never reaching the end of its check.
    service.reset();
    EXPECT_TRUE (server->cancelled);
    // The fixture's queue outlives the service, so the report can be read afterwards; a cancelled
    // check still counts as one that ran.
    EXPECT_TRUE (nextRequestHandled());
}
} // namespace

// End-to-end checks of the update service over real HTTPS on 127.0.0.1: a Python server started by the
// test, with certificates made by openssl at test time.
//
// Trusting the test CA: libcurl takes its trust store from a build-time path (/etc/ssl/certs) and reads
// no environment variable for it, so this file interposes curl_easy_setopt for the test executable
// alone and adds CURLOPT_CAINFO (the test CA, replacing the system store) to each transfer while the
// suite runs. Nothing on the machine changes, and verification itself stays exactly as the product
// sets it.

#include "services/UpdateService.h"

// Has to come before curl.h: it turns off that header's type-checking macro, which could otherwise
// take the place of the function name defined below.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdarg>

namespace
{
// Null means that calls are passed on and nothing is added. Only the pointer is kept, so the
// string behind it must stay alive and unchanged while it is set.
std::atomic<const char*> testCaFile{nullptr};
} // namespace

// Calls land here because the dynamic linker looks in the executable before the libraries. Each is
// passed on with its option and value unchanged, and only a successfully set URL brings anything
// extra.
extern "C" CURLcode curl_easy_setopt (CURL* handle, CURLoption option, ...)
{
    using Setopt = CURLcode (*) (CURL*, CURLoption, ...);
    // RTLD_NEXT finds the next definition after this one; an ordinary lookup could return this
    // very function and recurse without end. Being a local static, it is looked up once, even with
    // several threads calling.
    static const auto real = reinterpret_cast<Setopt> (dlsym (RTLD_NEXT, "curl_easy_setopt"));

    if (real == nullptr)
        return CURLE_FAILED_INIT;

    va_list args;
    va_start (args, option);
    // va_arg has to name the type the caller passed, or the result is undefined. CURLOPT_TIMEOUT
    // is 13, below 10000, and is read as a long; CURLOPT_URL is 10002 and is read as a pointer.
    // Function pointers, from 20000, take the same branch as data pointers.
    CURLcode result;

    // The option number's range tells the argument's type.
    if (option < CURLOPTTYPE_OBJECTPOINT)
        result = real (handle, option, va_arg (args, long));
    else if (option < CURLOPTTYPE_OFF_T)
        result = real (handle, option, va_arg (args, void*));
    else if (option < CURLOPTTYPE_BLOB)
        result = real (handle, option, va_arg (args, curl_off_t));
    else
        result = real (handle, option, va_arg (args, void*));

    va_end (args);

    // A transfer is given its address through this option, so hooking onto it reaches the handle
    // before the transfer starts.
    if (option == CURLOPT_URL && result == CURLE_OK)
    {
        if (const auto* ca = testCaFile.load())
        {
            // Goes to the real function directly, so the added options do not pass through this
            // hook again.
            real (handle, CURLOPT_CAINFO, ca);
            // Clearing the folder matters as much as setting the file: otherwise certificates from
            // the system's folder would be accepted beside the test CA.
            real (handle, CURLOPT_CAPATH, static_cast<const char*> (nullptr));
        }
    }

    return result;
}

namespace
{
using namespace QuenUpdate;

// One bound for helper programs, server lines and finished checks. It has to stay longer than the
// client's low-speed limit, since the stalled check must end within it.
constexpr int processWaitMs = 30000;

// The first part of the path picks the case, and a hyphen adds a mode: over-unstated sends the
// body "over" without a Content-Length. Padding makes "exact" 524288 bytes long and "over" 524289;
// trailing blanks leave the JSON valid. The first line printed holds the four ports in the order
// startServer reads them, and later lines report a held or dripping request. The closing loop ends
// the script when its parent changes, so it does not outlive a test process that died.
const char* serverScript = R"PY(
import http.server, json, os, ssl, sys, threading, time

folder = sys.argv[1]
LIMIT = 524288
SUFFIX = "/news/audio/qupdates.json"
ports = {}
stall_released = threading.Event()
out_lock = threading.Lock()

def say(line):
    with out_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()

def manifest(releases):
    return json.dumps({"schemaVersion": 1, "products": {"Other": [], "Quendral": releases}}).encode()

def release(version, page):
    return {"channel": "stable", "version": version, "downloadPage": page}

NEWER = manifest([release("0.1.0", "https://e.example/0.1.0"), release("0.2.0", "https://e.example/0.2.0"),
                  release("0.1.1", "https://e.example/0.1.1")])

def padded(body, size):
    return body + b" " * (size - len(body))

BODIES = {
    "newer": NEWER,
    "same": manifest([release("0.1.0", "https://e.example/0.1.0")]),
    "older": manifest([release("0.0.9", "https://e.example/0.0.9")]),
    "major": manifest([release("1.0.0", "https://e.example/1.0.0"), release("1.2.3", "https://e.example/1.2.3")]),
    "malformed": b'{"schemaVersion": 1, "products": {"Quendral": [',
    "hostile": manifest([{"channel": "stable", "version": "0.2.0",
                          "downloadPage": "https://e.example/$(touch${IFS}pwned)",
                          "download": "https://e.example/\";touch pwned;\"`touch pwned`"}]),
    "exact": padded(NEWER, LIMIT),
    "over": padded(NEWER, LIMIT + 1),
}

REDIRECTS = {
    "hop1": lambda: "https://127.0.0.1:%d/newer%s" % (ports["good"], SUFFIX),
    "hop2": lambda: "/hop1" + SUFFIX,
    "hop3": lambda: "/hop2" + SUFFIX,
    "tohttp": lambda: "http://127.0.0.1:%d/newer%s" % (ports["plain"], SUFFIX),
}

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def finish(self):
        # A body that ends with the connection is complete only with TLS's close_notify.
        super().finish()
        if isinstance(self.connection, ssl.SSLSocket):
            try:
                self.connection.unwrap()
            except (OSError, ValueError):
                pass

    def do_GET(self):
        if not self.path.endswith(SUFFIX):
            return self.send_error(404)
        case = self.path[1:-len(SUFFIX)]

        if case == "stall":
            say("stalled")
            stall_released.wait(120)
            return

        if case == "drip":
            # Fast enough for any low-speed limit, far too slow to finish.
            self.send_response(200)
            self.send_header("Content-Length", str(LIMIT))
            self.end_headers()
            say("dripping")
            try:
                for _ in range(LIMIT // 1024):
                    self.wfile.write(b" " * 1024)
                    time.sleep(0.25)
            except OSError:
                pass
            return

        if case in REDIRECTS:
            self.send_response(302)
            self.send_header("Location", REDIRECTS[case]())
            self.send_header("Content-Length", "0")
            self.end_headers()
            return

        name, _, mode = case.partition("-")
        if name not in BODIES:
            return self.send_error(404)
        body = BODIES[name]
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        if mode != "unstated":
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass

def serve(name, cert=None):
    server = Server(("127.0.0.1", 0), Handler)
    if cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(folder, cert + ".pem"), os.path.join(folder, cert + ".key"))
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    ports[name] = server.server_address[1]
    threading.Thread(target=server.serve_forever, daemon=True).start()

serve("good", "good")
serve("wronghost", "wronghost")
serve("untrusted", "untrusted")
serve("plain")
say("%d %d %d %d" % (ports["good"], ports["wronghost"], ports["untrusted"], ports["plain"]))

parent = os.getppid()
while os.getppid() == parent:
    time.sleep(0.5)
)PY";

// Gives the full path of the first match, or an empty string when there is none, which makes the
// suite skip its tests.
juce::String findProgram (const juce::String& name)
{
    // The system's own copy first: wrappers found on the PATH may not exec in place, and the server
    // must die with the process the test kills.
    if (const auto system = juce::File ("/usr/bin").getChildFile (name); system.existsAsFile())
        return system.getFullPathName();

    for (const auto& folder :
         juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", {}))
        if (folder.isNotEmpty() && juce::File (folder).getChildFile (name).existsAsFile())
            return juce::File (folder).getChildFile (name).getFullPathName();

    return {};
}

// Collects the server's output lines on a thread of its own, so that waiting for one has a bound.
class ServerOutput : private juce::Thread
{
public:
    // Keeps a reference, so the process has to be started before this object is made and has to
    // outlive it.
    explicit ServerOutput (juce::ChildProcess& p) : juce::Thread ("LoopbackServerOutput"), process (p)
    {
        startThread();
    }
    ~ServerOutput() override { stopThread (processWaitMs); } // the server has been killed: its pipe is at EOF

    // Returns the oldest unread line, or an empty string when none comes in time. A caller cannot
    // tell that from a blank line, so the script prints none.
    juce::String nextLine (int timeoutMs)
    {
        if (!lineReady.wait (timeoutMs))
            return {};

        const juce::ScopedLock sl (lock);
        const auto line = lines[0];
        lines.remove (0);

        // The event resets itself after a wait, and two quick lines may leave only one signal.
        // Signalling again while lines remain keeps the next caller from waiting for a line that
        // is already here.
        if (!lines.isEmpty())
            lineReady.signal();

        return line;
    }

private:
    void run() override
    {
        juce::String line;
        char c = 0;

        // One byte at a time, so a line is handed on as soon as it ends. The loop stops when the
        // pipe closes, and an unfinished last line is dropped.
        while (process.readProcessOutput (&c, 1) == 1)
        {
            if (c != '\n')
            {
                // The step through uint8 keeps bytes above 127 from becoming negative where char
                // is signed.
                line += juce::String::charToString ((juce::juce_wchar) (juce::uint8) c);
                continue;
            }

            const juce::ScopedLock sl (lock);
            lines.add (line);
            line.clear();
            lineReady.signal();
        }
    }

    juce::ChildProcess& process;
    juce::CriticalSection lock;
    juce::StringArray lines;
    juce::WaitableEvent lineReady;
};

// Certificates, servers and the trust setting are made once and shared by the suite through static
// members, while each test has a state file of its own. The tests read the server's lines from one
// shared queue, so a test that makes the server print has to take that line itself.
class UpdateLoopbackTest : public ::testing::Test
{
protected:
    // Nothing is asserted here. Missing tools set a flag that makes SetUp skip each test, and a
    // failed command or server start leaves its reason in problem, which SetUp reports.
    static void SetUpTestSuite()
    {
        problem = {};
        python = findProgram ("python3");
        const auto openssl = findProgram ("openssl");

        if (python.isEmpty() || openssl.isEmpty())
        {
            missingTools = true;
            return;
        }

        folder = juce::File::createTempFile ("update-loopback");

        // The order counts: the certificates are written into the folder, and the script loads
        // them as it starts.
        if (!folder.createDirectory() || !makeCertificates (openssl) || !startServer())
            return;

        caPath = folder.getChildFile ("ca.pem").getFullPathName().toStdString();
        // Set last, when caPath has its final value, because assigning to the string again could
        // leave this pointer dangling.
        testCaFile = caPath.c_str();
    }

    static void TearDownTestSuite()
    {
        // Cleared first, so the hook adds nothing more once the files go.
        testCaFile = nullptr;

        if (server != nullptr)
            server->kill();

        // The kill closes the pipe, which lets the reading thread end. The reader then goes before
        // the process object it refers to.
        output.reset();
        server.reset();
        folder.deleteRecursively();
    }

    void SetUp() override
    {
        if (missingTools)
            GTEST_SKIP() << "python3 and openssl are needed for the loopback server";

        ASSERT_TRUE (problem.isEmpty()) << problem;
        // The running test's name keeps the state files apart. Deleting here as well as in
        // TearDown clears what a broken-off run may have left.
        stem = juce::String ("UpdateLoopbackTest-") +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        Service::stateFileFor (stem).deleteFile();
    }

    void TearDown() override { Service::stateFileFor (stem).deleteFile(); }

    // Runs a program to its end and gives true only for exit code 0. Otherwise problem holds the
    // reason, with the full command and its output if the program did start.
    static bool run (const juce::StringArray& arguments)
    {
        juce::ChildProcess process;

        if (!process.start (arguments, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        {
            problem = "could not start " + arguments[0];
            return false;
        }

        // Read before waiting: a child that fills the pipe would block and never exit.
        const auto output = process.readAllProcessOutput();

        if (process.waitForProcessToFinish (processWaitMs) && process.getExitCode() == 0)
            return true;

        problem = "failed: " + arguments.joinIntoString (" ") + "\n" + output;
        return false;
    }

    // A trusted CA; a certificate for 127.0.0.1 from it, one for another host name from it, and one for
    // 127.0.0.1 from a CA the client does not trust.
    static bool makeCertificates (const juce::String& openssl)
    {
        // The certificates' file names are fixed here and used again by the script, which adds
        // .pem and .key to the name it is given.
        const auto path = [] (const char* name) { return folder.getChildFile (name).getFullPathName(); };
        // Shared by all certificates: a new P-256 key each, left unencrypted so the server can
        // load it without a passphrase, and valid for two days.
        const juce::StringArray ecKey{"-newkey", "ec",    "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                      "-nodes",  "-days", "2"};

        const auto makeCa = [&] (const char* name, const char* subject)
        {
            // With no -CA given, req -x509 signs the certificate with its own key, which makes it
            // a root.
            juce::StringArray args{openssl, "req", "-x509"};
            args.addArray (ecKey);
            args.addArray ({"-keyout", path ((juce::String (name) + ".key").toRawUTF8()), "-out",
                            path ((juce::String (name) + ".pem").toRawUTF8()), "-subj", subject, "-addext",
                            "basicConstraints=critical,CA:TRUE", "-addext",
                            "keyUsage=critical,keyCertSign,cRLSign"});
            return run (args);
        };

        const auto makeLeaf =
            [&] (const char* name, const char* ca, const char* subject, const char* altNames)
        {
            // With -CA and -CAkey the same command issues a certificate signed by that CA, with no
            // separate signing request. The alternative names are what the client's host check
            // goes by, so an address needs its IP entry.
            juce::StringArray args{openssl, "req", "-x509"};
            args.addArray (ecKey);
            args.addArray ({"-keyout", path ((juce::String (name) + ".key").toRawUTF8()), "-out",
                            path ((juce::String (name) + ".pem").toRawUTF8()), "-subj", subject, "-CA",
                            path ((juce::String (ca) + ".pem").toRawUTF8()), "-CAkey",
                            path ((juce::String (ca) + ".key").toRawUTF8()), "-addext",
                            juce::String ("subjectAltName=") + altNames, "-addext",
                            "basicConstraints=CA:FALSE", "-addext", "extendedKeyUsage=serverAuth"});
            return run (args);
        };

        // The CAs come first because the leaves are signed with their files, and the chain stops
        // at the first failure, so problem names the command that went wrong. "untrusted" has the
        // names of "good" but another issuer, and "wronghost" has the same issuer but another
        // name, so each refusal has a single cause.
        return makeCa ("ca", "/CN=Quendral Test CA") && makeCa ("rogue", "/CN=Untrusted Test CA") &&
               makeLeaf ("good", "ca", "/CN=127.0.0.1", "IP:127.0.0.1,DNS:localhost") &&
               makeLeaf ("wronghost", "ca", "/CN=wrong.invalid", "DNS:wrong.invalid") &&
               makeLeaf ("untrusted", "rogue", "/CN=127.0.0.1", "IP:127.0.0.1,DNS:localhost");
    }

    static bool startServer()
    {
        const auto script = folder.getChildFile ("server.py");

        if (!script.replaceWithText (serverScript))
        {
            problem = "could not write the server script";
            return false;
        }

        server = std::make_unique<juce::ChildProcess>();

        if (!server->start (juce::StringArray{python, script.getFullPathName(), folder.getFullPathName()},
                            juce::ChildProcess::wantStdOut))
        {
            problem = "could not start the server";
            return false;
        }

        output = std::make_unique<ServerOutput> (*server);
        // The script prints its ports only after all four servers are listening, so no test can
        // arrive too early. A time-out or an early exit gives an empty line, which splits into no
        // tokens.
        const auto ports = juce::StringArray::fromTokens (output->nextLine (processWaitMs), " ", {});

        if (ports.size() != 4)
        {
            problem = "the server reported no ports";
            return false;
        }

        // Same order as in the script's port line: good, wronghost, untrusted, plain.
        good = "https://127.0.0.1:" + ports[0];
        wrongHost = "https://127.0.0.1:" + ports[1];
        untrusted = "https://127.0.0.1:" + ports[2];
        plain = "http://127.0.0.1:" + ports[3];
        return true;
    }

    // The server writes "stalled" when it holds a request.
    static juce::String nextServerLine() { return output->nextLine (processWaitMs); }

    // What one check left behind, copied out before its service is destroyed. launched lists the
    // addresses given to the opener, while opened is what openDownloadPage returned.
    struct Outcome
    {
        juce::String status, version, url;
        bool opened = false;
        juce::StringArray launched;
    };

    // One user check against base (a server address with the case as path prefix).
    Outcome check (const juce::String& base)
    {
        // Declared before the service and so destroyed after it, since the service's callbacks
        // refer to both.
        juce::WaitableEvent done;
        Outcome outcome;

        Service::Dependencies dependencies;
        dependencies.source = std::make_unique<HttpsManifestSource> (base);
        dependencies.requestHandled = [&] (bool) { done.signal(); };
        dependencies.openUrl = [&] (const juce::String& url)
        {
            outcome.launched.add (url);
            return true;
        };

        // Uses the test's own stem, so several checks within one test share a state file as
        // separate instances would.
        Service service ("Quendral", stem, "Quendral", std::move (dependencies));
        service.checkNow();
        // ASSERT cannot be used in a function that returns a value, so after a time-out the fields
        // below are still filled in and compared.
        EXPECT_TRUE (done.wait (processWaitMs)) << base;

        outcome.status = service.getStatusText();
        outcome.version = service.getAvailableVersion();
        outcome.url = service.getAvailableUrl();
        // Called even when nothing is on offer, so a test can also show that nothing gets opened
        // then.
        outcome.opened = service.openDownloadPage();
        return outcome;
    }

    // Static because SetUpTestSuite fills them before the first fixture object exists.
    static inline bool missingTools = false;
    static inline juce::String problem, python, good, wrongHost, untrusted, plain;
    static inline juce::File folder;
    static inline std::string caPath;
    static inline std::unique_ptr<juce::ChildProcess> server;
    static inline std::unique_ptr<ServerOutput> output;

    juce::String stem;
};

// These are compared word for word with the service's texts. upToDate contains the running version
// and revision, so it has to change along with them.
const juce::String offer ("New version available: 0.2.0");
const juce::String upToDate ("Quendral is up to date (v0.1.0 rev96).");
const juce::String unavailable ("Update service unavailable. Your plugin works normally offline.");
const juce::String tooLarge ("Update manifest is too large.");
const juce::String unsupported ("Update manifest has an unsupported format.");

TEST_F (UpdateLoopbackTest, EachServerAnswerGivesItsStatus)
{
    struct Case
    {
        const char* name;
        juce::String base, status;
    };

    // The "newer" manifest lists 0.1.0, 0.2.0 and 0.1.1, so the best release has to be picked from
    // the middle. Versions 1.0.0 and 1.2.3 are higher than 0.1.0 but of another major, and must
    // not be offered. The size limit is tried with a stated length and without one: 524288 bytes
    // pass and 524289 do not. An error page counts as a bad manifest, not as a failed connection.
    const Case cases[] = {
        {"newer stable release", good + "/newer", offer},
        {"same version", good + "/same", upToDate},
        {"older version", good + "/older", upToDate},
        {"other major", good + "/major", upToDate},
        {"malformed manifest", good + "/malformed", unsupported},
        {"error page", good + "/missing", unsupported},
        {"exactly the limit, stated", good + "/exact", offer},
        {"exactly the limit, unstated", good + "/exact-unstated", offer},
        {"one byte over, stated", good + "/over", tooLarge},
        {"one byte over, unstated", good + "/over-unstated", tooLarge},
        {"two redirects", good + "/hop2", offer},
        {"three redirects", good + "/hop3", unavailable},
        {"redirect from https to http", good + "/tohttp", unavailable},
        {"untrusted certificate", untrusted + "/newer", unavailable},
        {"wrong host name", wrongHost + "/newer", unavailable},
        {"plain http server", plain + "/newer", unavailable},
        {"nothing listening", "https://127.0.0.1:1/newer", unavailable},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Starts each case without saved state, because a failed check leaves an earlier offer in
        // place and would carry it over from the case before.
        Service::stateFileFor (stem).deleteFile();
        const auto outcome = check (c.base);

        EXPECT_EQ (outcome.status, c.status);

        if (c.status == offer)
        {
            EXPECT_EQ (outcome.url, "https://e.example/0.2.0");
            EXPECT_TRUE (outcome.opened);
            EXPECT_EQ (outcome.launched, juce::StringArray (juce::String ("https://e.example/0.2.0")));
        }
        else
        {
            // For every other status there must be no version left over and nothing to open.
            EXPECT_EQ (outcome.version, "");
            EXPECT_FALSE (outcome.opened);
        }
    }
}

TEST_F (UpdateLoopbackTest, PlainHttpPortDoesServe)
{
    // The refused redirect above is refused by the client, not by a dead port.
    juce::WebInputStream stream (juce::URL (plain + "/newer/news/audio/qupdates.json"), false);
    // Another client than the product's fetches the same manifest here, and finding 0.2.0 in it
    // shows that the "newer" case was really served.
    ASSERT_TRUE (stream.connect (nullptr));
    EXPECT_TRUE (stream.readEntireStreamAsString().contains ("\"0.2.0\""));
}

TEST_F (UpdateLoopbackTest, HostileDownloadAddressIsNeverOffered)
{
    const auto outcome = check (good + "/hostile");

    // The release is 0.2.0 and newer than 0.1.0, yet its addresses contain shell characters. It is
    // treated as if it were not listed, so the status is not an error.
    EXPECT_EQ (outcome.status, upToDate);
    EXPECT_FALSE (outcome.opened);
    EXPECT_TRUE (outcome.launched.isEmpty());
    // The saved state is looked at too, since a later instance takes its offer from there.
    EXPECT_EQ (juce::JSON::parse (Service::stateFileFor (stem))["availableUrl"].toString(), "");
}

TEST_F (UpdateLoopbackTest, StateFileIsSharedAndRestoredOnlyWhileNewer)
{
    EXPECT_EQ (check (good + "/newer").status, offer);

    {
        // This instance makes no check, so its offer can only come from the state file written by
        // the one before.
        Service later ("Quendral", stem, "Quendral");
        EXPECT_EQ (later.getStatusText(), offer);
        EXPECT_TRUE (later.hasUpdate());
    }

    // A second instance finds nothing newer and withdraws the shared offer.
    EXPECT_EQ (check (good + "/same").status, upToDate);

    {
        Service later ("Quendral", stem, "Quendral");
        // Not the up-to-date text: only an offer is brought back from the file, not the last
        // status.
        EXPECT_EQ (later.getStatusText(), "No update check performed.");
        EXPECT_FALSE (later.hasUpdate());
    }

    // A failed check leaves the shared offer in place.
    EXPECT_EQ (check (good + "/newer").status, offer);
    // Same manifest but an untrusted certificate, so this check fails before it can say anything
    // about versions.
    EXPECT_EQ (check (untrusted + "/newer").status, unavailable);

    Service later ("Quendral", stem, "Quendral");
    EXPECT_EQ (later.getStatusText(), offer);
}

TEST_F (UpdateLoopbackTest, StalledServerEndsAsUnavailable)
{
    // The client's low-speed limit gives up on a server that sends nothing.
    const auto outcome = check (good + "/stall");
    // Shows that the request did reach the server and was held there, so the status comes from
    // giving up and not from a refused connection.
    EXPECT_EQ (nextServerLine(), "stalled");
    EXPECT_EQ (outcome.status, unavailable);
}

TEST_F (UpdateLoopbackTest, ShutdownCancelsASlowCheck)
{
    // Both are declared before the service because its callback refers to them while the service
    // is being destroyed.
    juce::WaitableEvent done;
    std::atomic<bool> checkRan{false};

    Service::Dependencies dependencies;
    // The server sends 524288 / 1024 = 512 pieces with a pause of 0.25 s after each, which makes
    // about 128 seconds.
    dependencies.source = std::make_unique<HttpsManifestSource> (good + "/drip");
    dependencies.requestHandled = [&] (bool ran)
    {
        checkRan = ran;
        done.signal();
    };

    auto service = std::make_unique<Service> ("Quendral", stem, "Quendral", std::move (dependencies));
    service->checkNow();
    // Waiting for this line makes sure the answer is under way, so the shutdown meets a running
    // transfer and not one yet to start.
    ASSERT_EQ (nextServerLine(), "dripping");

    // The body would take minutes. Cancelled, the thread finishes its check at once; left alone, it
    // would be killed at the stop time-out and never reach the end of its check.
    service.reset();
    // A wait of zero only asks whether the event is already set: the check must have ended by the
    // time reset returned.
    EXPECT_TRUE (done.wait (0));
    EXPECT_TRUE (checkRan);
    // A check that was cut off must not count as a success, so the saved time is still 0.
    EXPECT_EQ (juce::JSON::parse (Service::stateFileFor (stem))["lastSuccessfulMs"].toString(), "0");
}
} // namespace

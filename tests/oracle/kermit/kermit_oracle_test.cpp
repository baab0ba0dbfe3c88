// The firmware's Kermit sender against receivers nobody here wrote: G-Kermit ("gkermit -r") and C-Kermit
// ("kermit -r"), each on a pseudo-terminal, binary mode. The sender runs in a simulated boot on the
// co-processor's port, which is wired to the pty; the received file must be byte for byte the one sent.
// First through socat, then through a relay of our own that loses and corrupts bytes on the way. Both
// receivers agree to the 16-bit CRC block check (type 3) and the repeat counts that the sender proposes;
// the all-zero and all-0xFF files go almost entirely as repeat sequences.

#include "firmware_sender.h"
#include "pty_relay.h"

#include "firmware_run.h"
#include "test_data.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kBaud = 921600;

struct Receiver {
    const char* name;
    const char* program;
    std::vector<std::string> argv;
};

const Receiver kReceivers[] = {
    {"G-Kermit", "gkermit", {"gkermit", "-i", "-r", "-q", "-w"}},
    {"C-Kermit", "kermit", {"kermit", "-Y", "-i", "-r", "-q"}},
};

std::string write_data(const fs::path& folder, const std::string& data) {
    const fs::path file = folder / "image.bin";
    std::ofstream(file, std::ios::binary) << data;
    return file.string();
}

// The one file the receiver made (its name's case is the receiver's business).
std::string received_file(const fs::path& folder, std::string* name) {
    std::string found;
    for(const auto& entry : fs::directory_iterator(folder)) {
        if(entry.is_regular_file()) {
            EXPECT_TRUE(found.empty()) << "more than one file received";
            found = entry.path().string();
            *name = entry.path().filename().string();
        }
    }
    return found;
}

bool same_file(const std::string& a, const std::string& b) {
    const std::string command = "cmp -s '" + a + "' '" + b + "'";
    return system(command.c_str()) == 0;
}

// socat with the receiver on one pty and a link to the other end in `folder`.
class SocatReceiver {
  public:
    bool start(const Receiver& receiver, const fs::path& folder, const fs::path& link) {
        std::string exec = "EXEC:";
        for(size_t i = 0; i < receiver.argv.size(); i++) {
            exec += (i ? " " : "") + receiver.argv[i];
        }
        exec += ",pty,setsid,ctty,raw,echo=0";
        const std::string pty = "PTY,link=" + link.string() + ",raw,echo=0";
        std::vector<std::string> args = {"socat", pty, exec};
        std::vector<char*> argv;
        for(std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        const int rc = posix_spawnp(&pid_, "socat", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if(rc != 0) {
            return false;
        }
        for(int i = 0; i < 500 && !fs::exists(link); i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return fs::exists(link);
    }
    // Waits for the receiver (and socat) to end.
    bool wait(int seconds) {
        for(int i = 0; i < seconds * 100; i++) {
            int status = 0;
            if(waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    ~SocatReceiver() {
        if(pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

  private:
    pid_t pid_ = -1;
};

class KermitOracle : public testing::Test {
  protected:
    void SetUp() override {
        folder = make_temp_folder("kermit-oracle");
        ASSERT_FALSE(folder.empty());
        fs::create_directories(fs::path(folder) / "received");
        for(const Receiver& r : kReceivers) {
            ASSERT_TRUE(program_on_path(r.program))
                << r.program << " is missing (Debian package "
                << (std::string(r.program) == "kermit" ? "ckermit" : "gkermit") << ")";
        }
        ASSERT_TRUE(program_on_path("socat")) << "socat is missing";
    }
    void TearDown() override {
        remove_folder(folder);
    }
    fs::path received() const {
        return fs::path(folder) / "received";
    }
    std::string folder;
};

} // namespace

TEST_F(KermitOracle, FilesArriveIdenticalThroughSocat) {
    struct Data {
        const char* name;
        std::string bytes;
    };
    const std::vector<Data> data = {
        {"random", random_string(100 * 1024, 1)},
        {"all zeros", std::string(64 * 1024, '\0')},
        {"all 0xFF", std::string(64 * 1024, '\xFF')},
        {"runs and repeat prefixes", std::string(1000, '~') + "#~~~~x" + std::string(500, '\0') + "~" +
                                         std::string(95, '\xFF') + random_string(3000, 5)},
        {"one byte", "\x0D"},
        {"empty", ""},
        {"1 MiB random", random_string(1024 * 1024, 2)},
    };
    for(const Receiver& receiver : kReceivers) {
        for(const Data& d : data) {
            SCOPED_TRACE(std::string(receiver.name) + ", " + d.name);
            fs::remove_all(received());
            fs::create_directories(received());
            const std::string file = write_data(folder, d.bytes);
            SocatReceiver socat;
            ASSERT_TRUE(socat.start(receiver, received(), fs::path(folder) / "line"));
            const FirmwareSendResult sent =
                firmware_kermit_send(file, (fs::path(folder) / "line").string(), kBaud, 120);
            EXPECT_TRUE(sent.child_ok) << sent.console;
            EXPECT_TRUE(sent.done) << sent.console;
            EXPECT_EQ(sent.block_check, 3) << sent.console;
            EXPECT_TRUE(sent.repeat) << sent.console;
            EXPECT_TRUE(socat.wait(20)) << "the receiver did not finish";
            std::string name;
            const std::string got = received_file(received(), &name);
            ASSERT_FALSE(got.empty()) << "nothing received";
            EXPECT_TRUE(name == "firmwa.rps" || name == "FIRMWA.RPS") << name;
            EXPECT_TRUE(same_file(got, file)) << "cmp " << got << " " << file;
        }
    }
}

TEST_F(KermitOracle, FilesArriveIdenticalThroughALossyRelay) {
    struct Fault {
        const char* name;
        PtyRelayFaults faults;
    };
    const std::vector<Fault> faults = {
        {"bytes lost", PtyRelayFaults{0.00002, 0, 7}},
        {"bytes corrupted", PtyRelayFaults{0, 0.00004, 8}},
        {"both", PtyRelayFaults{0.00001, 0.00002, 9}},
    };
    const std::string data = random_string(256 * 1024, 3) + std::string(64 * 1024, '\0');
    for(const Receiver& receiver : kReceivers) {
        for(const Fault& f : faults) {
            SCOPED_TRACE(std::string(receiver.name) + ", " + f.name);
            fs::remove_all(received());
            fs::create_directories(received());
            const std::string file = write_data(folder, data);
            PtyRelay relay;
            std::string error;
            ASSERT_TRUE(relay.start(receiver.argv, received().string(), f.faults, &error)) << error;
            const FirmwareSendResult sent = firmware_kermit_send(file, relay.sender_path(), kBaud, 300);
            EXPECT_TRUE(sent.child_ok) << sent.console;
            EXPECT_TRUE(sent.done) << sent.console;
            EXPECT_EQ(sent.block_check, 3) << sent.console;
            EXPECT_TRUE(relay.wait(20)) << "the receiver did not finish";
            EXPECT_GT(relay.dropped + relay.corrupted, 0u) << "the relay did damage nothing";
            std::string name;
            const std::string got = received_file(received(), &name);
            ASSERT_FALSE(got.empty()) << "nothing received";
            EXPECT_TRUE(same_file(got, file)) << "cmp " << got << " " << file;
        }
    }
}

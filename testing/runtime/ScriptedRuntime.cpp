// A scripted stand-in for the agent runtime. Started like the real one, with one argument (here
// the script instead of core.mjs), pipes on standard input and output and the host's edited
// environment. It reads the launch line first and refuses it (exit 78, reason on standard error)
// unless it has exactly the keys the host must write; then it follows the script, one directive
// per line:
//
//   emit TEXT          write TEXT and a line feed to standard output
//   emit-raw TEXT      write TEXT with \n \r \t \\ \xHH decoded and nothing added (split lines)
//   expect JSON        read the next input line; it must be an object holding every key of JSON
//                      with the same value (exit 79 otherwise, or at end of input)
//   expect-line TEXT   read the next input line; it must be exactly TEXT (exit 79 otherwise)
//   on CMD TEXT        while serving, answer every input line whose "cmd" is CMD with TEXT
//   serve              read and answer input lines until the input is closed
//   record PATH        append the launch line and every later input line to PATH
//   env NAME           emit {"event":"env","name":NAME,"value":the variable or null}
//   cwd                emit {"event":"cwd","path":the working folder}
//   sleep MS           pause
//   exit STATUS        end now with STATUS
//   hang               wait until killed (a runtime that ignores a closed input)
//   spawn-stubborn PATH  start a helper that ignores SIGTERM and sleeps until killed, and append
//                      its process id and a line feed to PATH (a runtime's agent that outlives it)
//
// Lines starting with "#" and blank lines are skipped. At the end of the script it serves until
// its input is closed and exits 0, as the real runtime does.
#include "testing/runtime/LaunchCheck.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <thread>

namespace {

using json = nlohmann::json;

constexpr int kBadScript = 64;
constexpr int kLaunchRefused = 78;
constexpr int kUnexpectedInput = 79;

void writeOut(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (n <= 0) std::_Exit(0);  // the host is gone
        done += static_cast<std::size_t>(n);
    }
}

[[noreturn]] void quit(int status, const std::string& why) {
    if (!why.empty()) std::fprintf(stderr, "test runtime: %s\n", why.c_str());
    std::fflush(stderr);
    std::_Exit(status);
}

std::string decodeEscapes(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        const char n = text[++i];
        if (n == 'n')
            out += '\n';
        else if (n == 'r')
            out += '\r';
        else if (n == 't')
            out += '\t';
        else if (n == '\\')
            out += '\\';
        else if (n == 'x' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += '\\';
            out += n;
        }
    }
    return out;
}

class Runtime {
public:
    bool nextLine(std::string& line) {
        if (!std::getline(std::cin, line)) return false;
        if (record_) {
            *record_ << line << '\n';
            record_->flush();
        }
        return true;
    }

    void answer(const std::string& line) {
        json parsed = json::parse(line, nullptr, false);
        if (!parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string()) return;
        auto it = replies_.find(parsed["cmd"].get<std::string>());
        if (it != replies_.end()) writeOut(it->second + "\n");
    }

    void serve() {
        std::string line;
        while (nextLine(line)) answer(line);
        closed_ = true;
    }

    void run(std::istream& script, const std::string& launchLine) {
        std::string directive;
        int number = 0;
        while (std::getline(script, directive)) {
            ++number;
            if (directive.empty() || directive.front() == '#') continue;
            const auto space = directive.find(' ');
            const std::string word = directive.substr(0, space);
            const std::string rest = space == std::string::npos ? "" : directive.substr(space + 1);
            const std::string where = "script line " + std::to_string(number);
            if (word == "emit") {
                writeOut(rest + "\n");
            } else if (word == "emit-raw") {
                writeOut(decodeEscapes(rest));
            } else if (word == "expect" || word == "expect-line") {
                std::string line;
                if (!nextLine(line)) quit(kUnexpectedInput, where + ": input closed before the expected line");
                if (word == "expect-line") {
                    if (line != rest) quit(kUnexpectedInput, where + ": expected " + rest + " got " + line);
                    continue;
                }
                json want = json::parse(rest, nullptr, false);
                json got = json::parse(line, nullptr, false);
                if (!want.is_object()) quit(kBadScript, where + ": expect needs a JSON object");
                if (!got.is_object()) quit(kUnexpectedInput, where + ": got a line that is not an object: " + line);
                for (const auto& [key, value] : want.items()) {
                    if (!got.contains(key) || got[key] != value) {
                        quit(kUnexpectedInput, where + ": expected " + rest + " got " + line);
                    }
                }
            } else if (word == "on") {
                const auto gap = rest.find(' ');
                if (gap == std::string::npos) quit(kBadScript, where + ": on needs a command and a line");
                replies_[rest.substr(0, gap)] = rest.substr(gap + 1);
            } else if (word == "serve") {
                serve();
            } else if (word == "record") {
                record_.emplace(rest, std::ios::app);
                if (!*record_) quit(kBadScript, where + ": cannot open " + rest);
                *record_ << launchLine << '\n';
                record_->flush();
            } else if (word == "env") {
                const char* value = std::getenv(rest.c_str());
                writeOut(json{{"event", "env"}, {"name", rest}, {"value", value ? json(value) : json(nullptr)}}.dump() +
                    "\n");
            } else if (word == "cwd") {
                writeOut(json{{"event", "cwd"}, {"path", std::filesystem::current_path().string()}}.dump() + "\n");
            } else if (word == "sleep") {
                std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(rest)));
            } else if (word == "exit") {
                quit(std::stoi(rest), "");
            } else if (word == "hang") {
                for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
            } else if (word == "spawn-stubborn") {
                spawnStubborn(rest, where);
            } else {
                quit(kBadScript, where + ": unknown directive " + word);
            }
        }
        if (!closed_) serve();
        quit(0, "");
    }

private:
    static void spawnStubborn(const std::string& path, const std::string& where) {
        const pid_t pid = ::fork();
        if (pid < 0) quit(kBadScript, where + ": cannot start a helper");
        if (pid == 0) {
            // The helper keeps nothing of the runtime's pipes: only the signals can end it.
            const int null = ::open("/dev/null", O_RDWR);
            for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
            ::signal(SIGTERM, SIG_IGN);
            for (;;) ::pause();
        }
        std::ofstream out(path, std::ios::app);
        out << pid << '\n';
        if (!out.flush()) quit(kBadScript, where + ": cannot write " + path);
    }

    std::map<std::string, std::string> replies_;
    std::optional<std::ofstream> record_;
    bool closed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) quit(kBadScript, "usage: quillmere-test-runtime SCRIPT");
    std::ifstream script(argv[1]);
    if (!script) quit(kBadScript, std::string("cannot read the script ") + argv[1]);

    std::string launchLine;
    if (!std::getline(std::cin, launchLine)) quit(kLaunchRefused, "input closed before the launch line");
    if (auto why = quillmere::testing::checkLaunchLine(launchLine)) quit(kLaunchRefused, "launch refused: " + *why);

    Runtime runtime;
    try {
        runtime.run(script, launchLine);
    } catch (const std::exception& e) {
        quit(kBadScript, std::string("script failed: ") + e.what());
    }
    return 0;
}

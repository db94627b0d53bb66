// What reaches a terminal: names from a hostile disk escaped in every text
// output, the JSON keeping them exact, and the progress line on a terminal
// in the command's words, never going back, erased before the report.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/support.h"

using namespace vantor::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

std::string fromHex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Why a text would act on a terminal: a control character other than the
// line ends, DEL, a C1 control, or bytes that are no UTF-8. Empty when none.
std::string terminalHazard(const std::string& text) {
    for (std::size_t k = 0; k < text.size();) {
        const auto c = static_cast<unsigned char>(text[k]);
        if (c == '\n') {
            ++k;
            continue;
        }
        if (c < 0x20 || c == 0x7F) return "control byte " + std::to_string(c) + " at " + std::to_string(k);
        if (c < 0x80) {
            ++k;
            continue;
        }
        const int length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        if (length == 0 || k + static_cast<std::size_t>(length) > text.size()) return "no UTF-8 at " + std::to_string(k);
        for (int i = 1; i < length; ++i)
            if ((static_cast<unsigned char>(text[k + static_cast<std::size_t>(i)]) & 0xC0) != 0x80)
                return "no UTF-8 at " + std::to_string(k);
        if (c == 0xC2 && static_cast<unsigned char>(text[k + 1]) < 0xA0) return "C1 control at " + std::to_string(k);
        k += static_cast<std::size_t>(length);
    }
    return {};
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

const fs::path& hostileImage() {
    static const fs::path image = fixtureImage("hostile_names.img");
    return image;
}

}  // namespace

// Every text output that shows names: one line per entry, nothing a
// terminal would act on; the JSON listing holds each name exactly.
TEST(TerminalOutput, NamesFromTheDiskAreEscapedInTextAndExactInJson) {
    const SourceGuard guard(hostileImage());
    const CommandResult text = runVantor({"ls", "-r", hostileImage().string()});
    ASSERT_EQ(text.exitStatus, 0) << text.err;
    const CommandResult listing = runVantor({"ls", "-r", "--json", hostileImage().string()});
    ASSERT_EQ(listing.exitStatus, 0) << listing.err;
    const json entries = json::parse(listing.out)["entries"];
    EXPECT_EQ(terminalHazard(text.out), "");
    EXPECT_EQ(linesOf(text.out).size(), entries.size()) << text.out;
    EXPECT_NE(text.out.find("ROOT/two\\nlines.txt\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("ROOT/red\\x1b[31mtext.txt\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("ROOT/back\\\\slash.txt\n"), std::string::npos) << text.out;
    // Plain Unicode stays as it is.
    EXPECT_NE(text.out.find("ROOT/plain \u00fcn\u00efc\u00f6d\u00e9.txt\n"), std::string::npos) << text.out;

    std::set<std::string> names;
    for (const json& e : entries) names.insert(e["name"].get<std::string>());
    const json manifest = readJsonFile(fixtureSource("hostile_names.manifest.json"));
    for (const json& e : manifest["entries"]) {
        const std::string name = fromHex(e["nameHex"].get<std::string>());
        // Names that are valid UTF-8 come out byte for byte.
        if (name.find('\xff') != std::string::npos) continue;
        EXPECT_TRUE(names.count(name)) << e["nameHex"];
    }

    const CommandResult search = runVantor({"search", hostileImage().string(), "t"});
    ASSERT_EQ(search.exitStatus, 0) << search.err;
    EXPECT_EQ(terminalHazard(search.out), "");
    EXPECT_NE(search.out.find("ROOT/dir\\x1b]0;title\\x07/inner.txt\n"), std::string::npos) << search.out;
    EXPECT_TRUE(guard.unchanged());
}

// The save's report names each renamed file and the name it was given, one
// line each, escaped; the names given are the files that are there.
TEST(TerminalOutput, TheSaveReportsRenamedFilesSafely) {
    const SourceGuard guard(hostileImage());
    ScratchDir out;
    const CommandResult r = runVantor({"save", hostileImage().string(), "--out", out.path().string()});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(terminalHazard(r.err), "");
    const std::regex renamed("^renamed: (.*): saved as (.*)$");
    int seen = 0;
    std::set<std::string> savedNames;
    for (const auto& p : fs::recursive_directory_iterator(out.path())) savedNames.insert(p.path().filename().string());
    for (const std::string& line : linesOf(r.err)) {
        std::smatch m;
        if (!std::regex_match(line, m, renamed)) continue;
        ++seen;
        EXPECT_TRUE(savedNames.count(m[2].str())) << line;
    }
    // Every name with a control character had to be changed to be saved.
    EXPECT_GE(seen, 5) << r.err;
    const json manifest = readJsonFile(fixtureSource("hostile_names.manifest.json"));
    std::multiset<std::string> wanted, got;
    for (const json& e : manifest["entries"])
        if (e.contains("sha256")) wanted.insert(e["sha256"].get<std::string>());
    for (const auto& p : fs::recursive_directory_iterator(out.path()))
        if (p.is_regular_file()) got.insert(sha256File(p.path()));
    EXPECT_EQ(got, wanted);
    EXPECT_TRUE(guard.unchanged());
}

namespace {

// Runs vantor with standard error on a pseudo-terminal (standard output on a
// pipe), and returns what each got.
struct TerminalRun {
    int exitStatus = -1;
    std::string out, terminal;
};

TerminalRun runOnTerminal(const std::vector<std::string>& args) {
    TerminalRun run;
    int master = -1, slave = -1;
    winsize size{};
    size.ws_col = 120;
    size.ws_row = 40;
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) return run;
    int outPipe[2];
    if (::pipe(outPipe) != 0) return run;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(outPipe[1], 1);
        ::dup2(slave, 2);
        ::close(outPipe[0]);
        ::close(master);
        const int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0) ::dup2(devnull, 0);
        std::vector<std::string> copies = args;
        std::string binary = VANTOR_BINARY;
        std::vector<char*> argv{binary.data()};
        for (auto& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(binary.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(slave);
    ::close(outPipe[1]);
    // Both are read until they end: the terminal's side reports EIO once the
    // child and every copy of its end are gone.
    char buf[8192];
    bool outOpen = true, terminalOpen = true;
    while (outOpen || terminalOpen) {
        fd_set set;
        FD_ZERO(&set);
        if (outOpen) FD_SET(outPipe[0], &set);
        if (terminalOpen) FD_SET(master, &set);
        if (::select(std::max(outPipe[0], master) + 1, &set, nullptr, nullptr, nullptr) < 0) break;
        if (outOpen && FD_ISSET(outPipe[0], &set)) {
            const ssize_t n = ::read(outPipe[0], buf, sizeof buf);
            if (n > 0) run.out.append(buf, static_cast<std::size_t>(n));
            else outOpen = false;
        }
        if (terminalOpen && FD_ISSET(master, &set)) {
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) run.terminal.append(buf, static_cast<std::size_t>(n));
            else terminalOpen = false;
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(outPipe[0]);
    ::close(master);
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The states the progress line showed: the text after each erase.
std::vector<std::string> progressLines(const std::string& terminal) {
    std::vector<std::string> lines;
    const std::string erase = "\r\033[K";
    std::size_t at = terminal.find(erase);
    while (at != std::string::npos) {
        const std::size_t next = terminal.find(erase, at + erase.size());
        std::string line = terminal.substr(at + erase.size(), next == std::string::npos ? std::string::npos : next - at - erase.size());
        if (const auto end = line.find_first_of("\r\n"); end != std::string::npos) line.resize(end);
        if (!line.empty()) lines.push_back(line);
        at = next;
    }
    return lines;
}

}  // namespace

TEST(TerminalOutput, ProgressOnATerminalSaysWhatItDoesInBytesAndNeverGoesBack) {
    const fs::path image = fixtureImage("ext4_default.img");
    const SourceGuard guard(image);
    ScratchDir out;
    const TerminalRun run = runOnTerminal({"save", image.string(), "--out", out.path().string()});
    ASSERT_EQ(run.exitStatus, 0) << run.terminal;
    const auto lines = progressLines(run.terminal);
    ASSERT_FALSE(lines.empty()) << run.terminal;
    // The command's own words, never the wizard's status sentences.
    bool reading = false, saving = false;
    std::map<std::string, int> lastPercent;
    const std::regex percent("^(.*?): .*?\\(?([0-9]+)%");
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        EXPECT_EQ(line.find("...."), std::string::npos);
        reading = reading || line.rfind("reading the ext4 volume", 0) == 0;
        if (line.rfind("saving: ", 0) == 0) {
            saving = true;
            // Amounts in bytes: "12.00 KB of 3.20 MB (0%)".
            EXPECT_TRUE(std::regex_search(line, std::regex("^saving: [0-9.]+ (Bytes|KB|MB|GB) of [0-9.]+ (KB|MB|GB) \\([0-9]+%\\)")));
        }
        std::smatch m;
        if (std::regex_search(line, m, percent)) {
            const int p = std::stoi(m[2].str());
            EXPECT_LE(p, 100);
            auto [it, fresh] = lastPercent.emplace(m[1].str(), p);
            if (!fresh) {
                EXPECT_GE(p, it->second) << "went back within " << m[1].str();
                it->second = p;
            }
        }
    }
    EXPECT_TRUE(reading) << run.terminal;
    EXPECT_TRUE(saving) << run.terminal;
    // The line is erased before the report: nothing of it is left after the
    // last erase, and the report's lines start clean.
    const std::size_t lastErase = run.terminal.rfind("\r\033[K");
    ASSERT_NE(lastErase, std::string::npos);
    const std::string rest = run.terminal.substr(lastErase + 4);
    EXPECT_EQ(rest.find("saving:"), std::string::npos) << rest;
    bool summaryLine = false;
    for (const std::string& line : linesOf(rest))
        summaryLine = summaryLine || std::regex_match(line, std::regex("^[0-9]+ of [0-9]+ files saved\r?$"));
    EXPECT_TRUE(summaryLine) << rest;

    // --quiet: no progress at all, only the summary.
    ScratchDir quietOut;
    const TerminalRun quiet = runOnTerminal({"save", image.string(), "--out", quietOut.path().string(), "--quiet"});
    ASSERT_EQ(quiet.exitStatus, 0) << quiet.terminal;
    EXPECT_EQ(quiet.terminal.find("\033[K"), std::string::npos) << quiet.terminal;
    EXPECT_NE(quiet.terminal.find("files saved"), std::string::npos) << quiet.terminal;
    EXPECT_TRUE(guard.unchanged());
}

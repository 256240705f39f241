/*
 * Checks how a game's raw output turns into console lines. The plain tests feed single lines to
 * the sanitiser and the classifier. The pump tests send bytes through a child's pipes, a bare pipe
 * or a packet socket; a pump on the reading end cuts them into lines, cleans and classifies them
 * and stores them in a LaunchRunRegistry, from which the test reads them back. The pumps work
 * beside the test, so it must drain or wait for them before it looks at the console, and the
 * registry must outlive them.
 */
#include "minecraft_launch/output_pump.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/runtime/runtime.hpp"
#include "platform/process.hpp"

namespace orvel::minecraft_launch {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Both tokens are 33 bytes long and contain none of the markers that hide a line: "ACCESSxTOKEN"
// and "refresh-token" differ from "access_token" and "refresh_token" by one character. A line
// holding one is therefore redacted, and hidden only for some other reason.
const std::string kAccess = "ACCESSxTOKENx0123456789abcdefghij";
const std::string kRefresh = "M.R3_BAY.refresh-token-0123456789";
const SessionSecrets kSecrets{kAccess, kRefresh};
const std::string kHidden(kSensitiveOutputHidden);

// Passes the line's own size as its length, so a test makes a line count as cut off simply by
// making it kMaxLineBytes long.
std::string sanitize(std::string_view raw, const SessionSecrets& secrets = kSecrets) {
  return sanitize_game_output_line(raw, raw.size(), secrets);
}
// A line that filled the pump's cap: `ending` at its end, padded in front with 'x'.
std::string capped(std::string_view ending) {
  // The result is exactly kMaxLineBytes long. `ending` must not be longer than that, or the
  // unsigned subtraction would wrap round.
  return std::string(kMaxLineBytes - ending.size(), 'x') + std::string(ending);
}

TEST(SanitizeGameOutputLine, CleansControlsAndEscapes) {
  struct Case {
    std::string raw;
    std::string text;
  };
  // Blanks go from the end but stay in front, and a line of blanks becomes empty. An unfinished
  // colour code at the end is dropped, so "cut \x1b[31" leaves "cut". Each byte that is not valid
  // UTF-8 becomes its own U+FFFD, hence two for \xff\xfe. Some literals are split in two because a
  // hex escape would otherwise swallow letters that follow it, such as the "be" of "bell".
  const Case cases[] = {
      {"\x1b[32mDone\x1b[0m", "Done"},
      {"\x1b[1;31;40mred\x1b[K!", "red!"},
      {"a\tb", "a\tb"},
      {"crlf\r", "crlf"},
      {"    ", ""},
      {"  indented  ", "  indented"},
      {"lone\x1b"
       "bell\x07",
       "lonebell"},
      {"end\x1b", "end"},
      {"cut \x1b[31", "cut"},
      {"del\x7f c1\xc2\x85 nbsp\xc2\xa0", "del c1 nbsp"},
      {"bad \xff\xfe utf8", "bad \xef\xbf\xbd\xef\xbf\xbd utf8"},
      {"kept \xe2\x80\x8b", "kept \xe2\x80\x8b"},  // U+200B is not white space
      {"[Render thread/INFO]: Loaded \xc3\xbc"
       "ber \xe2\x9c\x93 at 60 fps",
       "[Render thread/INFO]: Loaded \xc3\xbc"
       "ber \xe2\x9c\x93 at 60 fps"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize(c.raw), c.text) << c.raw;
}

TEST(SanitizeGameOutputLine, RedactsSecretsAndHidesTokenLikeLines) {
  struct Case {
    std::string raw;
    std::string text;
  };
  // Escapes have to go before the search for secrets, or the colour code after five bytes of the
  // token would break the match. A marker outranks redaction: "--accessToken" with the token
  // behind it hides the whole line. "bearerless" stays, since that marker includes the blank after
  // "Bearer".
  const Case cases[] = {
      {"Session " + kAccess + " ok " + kAccess, "Session [redacted] ok [redacted]"},
      {"refresh=" + kRefresh, "refresh=[redacted]"},
      {"split \x1b[0m" + kAccess.substr(0, 5) + "\x1b[1m" + kAccess.substr(5), "split [redacted]"},
      {"Authorization: basic", kHidden},
      {"header AUTHORIZATION:x", kHidden},
      {"Bearer abc", kHidden},
      {"bearerless", "bearerless"},
      {"--accessToken " + kAccess, kHidden},
      {"access_token=1", kHidden},
      {"Refresh_Token=1", kHidden},
      {"accessToken", kHidden},
      {"refreshToken", kHidden},
      {"got XSTS Token", kHidden},
      // A short line keeps a partial secret: only capped lines can have one cut off.
      {"ends with " + kAccess.substr(0, 5), "ends with " + kAccess.substr(0, 5)},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize(c.raw), c.text) << c.raw;
  // With default-constructed secrets the token passes through, so redaction goes by the secrets
  // handed in and not by what text looks like.
  EXPECT_EQ(sanitize("plain " + kAccess, SessionSecrets{}), "plain " + kAccess);
}

TEST(SanitizeGameOutputLine, CappedLinesHideASecretCutAtTheEnd) {
  struct Case {
    const char* name;
    std::string raw;
    std::string text;
  };
  // At the end of a full line a single first character of a token is enough to hide it, and
  // trailing blanks do not disguise it. Inside the line it takes 16 bytes: 20 hide it, 15 do not.
  // A whole token is replaced before these checks; " " and " ok" around it are 4 bytes, so the
  // padding is the cap minus 33 minus 4.
  const Case cases[] = {
      {"first bytes of the access token at the end", capped(kAccess.substr(0, 6)), kHidden},
      {"first bytes before trailing blanks", capped(kAccess.substr(0, 3) + "  \r"), kHidden},
      {"one character of the refresh token", capped("M"), kHidden},
      {"sixteen-byte prefix inside the line", capped(kAccess.substr(0, 20) + " and more"), kHidden},
      {"fifteen bytes inside are kept", capped(kAccess.substr(0, 15) + "!"),
       capped(kAccess.substr(0, 15) + "!")},
      {"a whole secret is replaced first", capped(" " + kAccess + " ok"),
       std::string(kMaxLineBytes - kAccess.size() - 4, 'x') + " [redacted] ok"},
      {"no secret", capped("done"), capped("done")},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize(c.raw), c.text) << c.name;

  // Whole characters only: the first character of "éabc" is two bytes.
  const SessionSecrets accented{
      "\xc3\xa9"
      "abcdefghijklmnopq",
      ""};
  // Both bytes of the first character are there, so the line is hidden. A plain "e" further down
  // is a different character and its line is kept.
  EXPECT_EQ(sanitize(capped("\xc3\xa9"), accented), kHidden);
  EXPECT_EQ(sanitize(capped("\xc3\xa9"
                            "ab"),
                     accented),
            kHidden);
  EXPECT_EQ(sanitize(capped("e"), accented), capped("e"));
}

TEST(ClassifyGameOutputLine, LevelsByMarkerAndStream) {
  struct Case {
    const char* text;
    StreamKind stream;
    const char* level;
  };
  using enum StreamKind;
  // A marker in the text decides first, in either case of letters and on both streams. Without one
  // the stream decides: standard output gives "output", standard error "warning". INFO is no such
  // marker, so the same INFO line gets both levels.
  const Case cases[] = {
      {"[12:00:00] [Render thread/INFO]: Loading", standard_output, "output"},
      {"[12:00:00] [Render thread/INFO]: Loading", standard_error, "warning"},
      {"[Render thread/ERROR]: boom", standard_output, "error"},
      {"[Render thread/Error]: boom", standard_error, "error"},
      {"[FATAL] stop", standard_output, "error"},
      {"[main/fatal]", standard_error, "error"},
      {"Exception in thread \"main\"", standard_output, "error"},
      {"[Worker/WARN]: slow", standard_output, "warning"},
      {"[warning] disk", standard_output, "warning"},
      {"[Sensitive output hidden]", standard_output, "output"},
      {"[Sensitive output hidden]", standard_error, "warning"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_game_output_line(c.text, c.stream), c.level) << c.text;
  }
}

// A run that receives the pumped lines, and helpers to start a real child.
class PumpTest : public ::testing::Test {
 protected:
  PumpTest() {
    auto run = registry_.start_launch_run("local:a");
    EXPECT_TRUE(run);
    // A refused run leaves an empty id instead of reading a result that is not there. The EXPECT
    // above records the failure, as gtest's ASSERT macros cannot be used in a constructor.
    run_id_ = run ? run->run_id : "";
  }

  platform::Child spawn_shell(const std::string& script,
                              platform::OutputMode stderr_mode = platform::OutputMode::pipe) {
    platform::SpawnOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", script};
    options.stderr_mode = stderr_mode;
    auto child = platform::spawn(options);
    EXPECT_TRUE(child) << script;
    return std::move(*child);
  }

  // Both pumps of a child, stdout first.
  std::vector<std::optional<PumpHandle>> pump(platform::Child& child) {
    // Each pipe is moved into its pump, so a child can be pumped only once. A stream without a
    // pipe leaves an empty entry, which keeps index 0 for stdout and index 1 for stderr.
    std::vector<std::optional<PumpHandle>> pumps;
    pumps.push_back(spawn_output_pump(runtime_, std::move(child.stdout_pipe()), "local:a", run_id_,
                                      secrets_, StreamKind::standard_output, registry_));
    pumps.push_back(spawn_output_pump(runtime_, std::move(child.stderr_pipe()), "local:a", run_id_,
                                      secrets_, StreamKind::standard_error, registry_));
    return pumps;
  }

  // Runs the script to its end with both pumps drained.
  void run_script(const std::string& script) {
    auto child = spawn_shell(script);
    // The pumps start before the wait. A script that writes more than a pipe can hold would
    // otherwise block, and the wait would never end.
    auto pumps = pump(child);
    ASSERT_TRUE(child.wait());
    // The result counts the pumps that reached their end, so 2 means that all output is in the
    // registry.
    EXPECT_EQ(drain_output_pumps(pumps), 2u);
  }

  std::vector<ConsoleLine> game_lines() {
    std::vector<ConsoleLine> out;
    auto console = registry_.console("local:a", run_id_, 1);  // after "Preparing Minecraft"
    EXPECT_TRUE(console);
    if (console) out = console->lines;
    return out;
  }
  std::vector<std::string> game_texts() {
    std::vector<std::string> out;
    for (const auto& line : game_lines()) out.push_back(line.text);
    return out;
  }

  // Declared first so it outlives the runtime's pump threads.
  LaunchRunRegistry registry_;
  core::Runtime runtime_;
  std::string run_id_;
  std::shared_ptr<const SessionSecrets> secrets_ = std::make_shared<const SessionSecrets>(kSecrets);
};

TEST_F(PumpTest, ShellOutputReachesTheConsoleCleanedAndClassified) {
  // Seven lines are written and six arrive: the one made of blanks leaves no console line. The
  // last has no line feed and is delivered when the stream closes.
  run_script("printf '\\033[32mgreen\\033[0m\\r\\n'; printf 'token %s\\n' '" + kAccess +
             "'; echo 'Authorization: Bearer x'; printf '   \\n'; echo '[main/ERROR]: e';"
             "echo 'to stderr' >&2; printf 'no final line feed'");
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& line : game_lines()) {
    EXPECT_EQ(line.source, "game");
    got.emplace_back(line.level, line.text);
  }
  // Stdout and stderr are read by separate pumps, so the place of "to stderr" among the other
  // lines is not fixed.
  EXPECT_THAT(got, ::testing::UnorderedElementsAre(
                       std::pair<std::string, std::string>{"output", "green"},
                       std::pair<std::string, std::string>{"output", "token [redacted]"},
                       std::pair<std::string, std::string>{"output", kHidden},
                       std::pair<std::string, std::string>{"error", "[main/ERROR]: e"},
                       std::pair<std::string, std::string>{"warning", "to stderr"},
                       std::pair<std::string, std::string>{"output", "no final line feed"}));
}

TEST_F(PumpTest, LongLinesAreCutAndASecretAcrossTheCutStaysHidden) {
  // 5,000 bytes, then a line whose secret starts 6 bytes before the cut, then a clean line.
  run_script(
      "head -c 5000 /dev/zero | tr '\\0' 'a'; echo; head -c 4090 /dev/zero | tr '\\0' 'b';"
      "printf '%s tail\\n' '" +
      kAccess + "'; echo next");
  const auto texts = game_texts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], std::string(4096, 'a'));
  EXPECT_EQ(texts[1], kHidden);
  EXPECT_EQ(texts[2], "next");
  for (const auto& text : texts) EXPECT_THAT(text, Not(HasSubstr(kAccess.substr(0, 6))));
}

TEST_F(PumpTest, SecretsSplitAcrossReadsAreStillReplaced) {
  int fds[2];
  // O_CLOEXEC keeps a child process from inheriting the write end, which would hold the pipe open
  // after the reset below.
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  platform::UniqueFd read_end(fds[0]);
  platform::UniqueFd write_end(fds[1]);
  auto pump_handle = spawn_output_pump(runtime_, std::move(read_end), "local:a", run_id_, secrets_,
                                       StreamKind::standard_output, registry_);
  ASSERT_TRUE(pump_handle);
  const std::string output = "a " + kAccess + " b\r\nsecond " + kRefresh;
  // One byte per write, with a yield after each, lets the pump see the text in small pieces. How
  // many bytes a read returns is still up to timing.
  for (char byte : output) {
    ASSERT_EQ(::write(write_end.get(), &byte, 1), 1);
    std::this_thread::yield();
  }
  // Closing the write end is what ends the stream. Without it the wait on the next line would not
  // return, and the second line, which has no line feed, would not be delivered.
  write_end.reset();
  pump_handle->wait();
  EXPECT_THAT(game_texts(), ElementsAre("a [redacted] b", "second [redacted]"));
}

// Each token split in two reads at every byte: whole, it is replaced; running past the cap of
// a long line, every visible part of it is hidden. A packet socket makes each write one read.
TEST_F(PumpTest, TokensSplitAtEveryByteAcrossReadsAndTheCapStayHidden) {
  // The list runs from a single byte to long tokens and includes a closing bracket, a tab and
  // characters of two and three bytes, so that neither cleaning nor cutting between characters may
  // let a part through.
  const std::string tokens[] = {
      "M",
      "k]",
      "ACCESSxTOKENx0123456789abcdefghij",
      "eyJraWQiOiJhYzg0YSIsImFsZyI6IkhTMjU2In0.eyJ4dWlkIjoiMjUzNTQ1MDgyMDk0NzgyOCJ9.c2ln",
      "M.C507_BAY.0.U.-CvJ3pAFm9kqYsu8m3Hq1!Zl0xT5cXvVq6s1f0bY1Hj9mQ0hUf7rJkP2aZ3wL4nE8dC6y",
      "tab\tand space",
      "\xc3\xa9t\xc3\xa9-token-\xe2\x9c\x93-0123456789",
  };
  for (const std::string& token : tokens) {
    for (const bool as_access : {true, false}) {
      SCOPED_TRACE(testing::Message() << token << (as_access ? " as access" : " as refresh"));
      // A registry for each token keeps its lines apart from the others'. One token yields at most
      // three lines per split, about 300 for a token under 100 bytes, which stays below the number
      // of game lines the registry keeps.
      LaunchRunRegistry registry;
      auto run = registry.start_launch_run("local:a");
      ASSERT_TRUE(run);
      int fds[2];
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
      platform::UniqueFd write_end(fds[1]);
      const auto secrets = std::make_shared<const SessionSecrets>(
          as_access ? SessionSecrets{token, kRefresh} : SessionSecrets{kAccess, token});
      auto pump_handle =
          spawn_output_pump(runtime_, platform::UniqueFd(fds[0]), "local:a", run->run_id, secrets,
                            StreamKind::standard_output, registry);
      ASSERT_TRUE(pump_handle);
      const auto send = [&](std::string_view bytes) {
        ASSERT_EQ(::send(write_end.get(), bytes.data(), bytes.size(), 0),
                  static_cast<ssize_t>(bytes.size()));
      };
      std::vector<std::string> expected;
      for (std::size_t split = 0; split <= token.size(); ++split) {
        const std::string whole = "[main/INFO]: a " + token + " b\n";
        // The text in front is 15 bytes, so split 0 ends the first packet right before the token
        // and the last split right after it. The fixed text on both sides keeps either packet from
        // being empty; an empty one would read as the end of the stream.
        const std::size_t at = std::string_view("[main/INFO]: a ").size() + split;
        send(std::string_view(whole).substr(0, at));
        send(std::string_view(whole).substr(at));
        expected.push_back("[main/INFO]: a [redacted] b");

        // `shown` bytes of the token before the cap and the rest beyond it, the reads split at
        // the cap and within the shown part. A cut inside a character shows no part of it.
        const std::size_t shown = std::max<std::size_t>(split, 1);
        // A byte of the form 10xxxxxx continues a character. For a token starting with \xc3\xa9
        // and one shown byte, the next is \xa9, so this cut is skipped. The uncut line was already
        // sent and expected, so both lists stay in step.
        if (shown < token.size() && (static_cast<unsigned char>(token[shown]) & 0xc0) == 0x80) {
          continue;
        }
        const std::string cut = std::string(kMaxLineBytes - shown, 'x') + token + " tail\n";
        // Five shown bytes, for example, give reads that split at the cap and at the cap minus 3,
        // which is between the second and third byte of the token.
        for (const std::size_t cut_at : {kMaxLineBytes, kMaxLineBytes - shown + shown / 2}) {
          send(std::string_view(cut).substr(0, cut_at));
          send(std::string_view(cut).substr(cut_at));
          // When the whole token fits before the cap it is simply replaced, and " tail" falls away
          // beyond the cut. With any part missing, the line is hidden.
          expected.push_back(shown == token.size()
                                 ? std::string(kMaxLineBytes - shown, 'x') + "[redacted]"
                                 : kHidden);
        }
      }
      write_end.reset();
      pump_handle->wait();
      auto console = registry.console("local:a", run->run_id, 1);
      ASSERT_TRUE(console);
      std::vector<std::string> texts;
      for (const auto& line : console->lines) texts.push_back(line.text);
      // One stream and one pump keep the order, so the lists are compared place by place.
      EXPECT_EQ(texts, expected);
    }
  }
}

// Each marker in any case, anywhere in a line, also with a colour change inside it.
TEST(SanitizeGameOutputLine, MarkersAreFoundInAnyCaseAndPlace) {
  struct Case {
    std::string marker;
    const char* level;  // "hidden" for the markers that hide the line
  };
  const Case cases[] = {
      {"--accessToken", "hidden"},
      {"access_token", "hidden"},
      {"refresh_token", "hidden"},
      {"AccessToken", "hidden"},
      {"refreshtoken", "hidden"},
      {"Bearer ", "hidden"},
      {"authorization:", "hidden"},
      {"XSTS token", "hidden"},
      {"/ERROR]", "error"},
      {"[error]", "error"},
      {"/Fatal]", "error"},
      {"[FATAL]", "error"},
      {"Exception in thread", "error"},
      {"/WARN]", "warning"},
      {"[warn]", "warning"},
      {"[Warning]", "warning"},
  };
  const auto upper = [](std::string text) {
    // The cast to unsigned char is required: std::toupper is undefined for negative values, which
    // bytes above 0x7f can be where char is signed.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  };
  for (const auto& c : cases) {
    // Puts the colour change after the second byte, as in "[e", escape, "rror]". The marker is
    // whole again only once the escapes are removed.
    const std::string coloured = c.marker.substr(0, 2) + "\x1b[1m" + c.marker.substr(2) + "\x1b[0m";
    for (const std::string& marker : {c.marker, upper(c.marker), coloured}) {
      // The third form ends in the marker itself. For "Bearer " that means a trailing blank, and
      // the line must be hidden although trailing blanks are trimmed from ordinary lines.
      for (const std::string& raw : {marker + "x", "\xc3\xa9 then " + marker + " and more",
                                     "at the end " + marker, "\tat " + marker}) {
        SCOPED_TRACE(raw);
        const std::string text = sanitize(raw);
        if (std::string_view(c.level) == "hidden") {
          EXPECT_EQ(text, kHidden);
          continue;
        }
        EXPECT_NE(text, kHidden);
        EXPECT_EQ(classify_game_output_line(text, StreamKind::standard_output), c.level);
      }
    }
    // At every place against the sixteen-byte steps of the scan, its first byte and the byte
    // before its anchor on either side of a step, in short lines and long ones.
    for (const std::string& marker : {c.marker, upper(c.marker)}) {
      // Offsets 0 to 33 move the marker across two full sixteen-byte steps and a little beyond.
      // The tails of 0, 1 and 17 bytes end the line at the marker, just after it, and more than
      // one step later.
      for (std::size_t before = 0; before <= 33; ++before) {
        for (std::size_t after : {0u, 1u, 17u}) {
          const std::string raw = std::string(before, '.') + marker + std::string(after, '.');
          SCOPED_TRACE(raw);
          const std::string text = sanitize(raw);
          if (std::string_view(c.level) == "hidden") {
            EXPECT_EQ(text, kHidden);
          } else {
            EXPECT_EQ(classify_game_output_line(text, StreamKind::standard_output), c.level);
          }
        }
      }
    }
    // Without its last byte the marker is not found.
    const std::string short_of_one = "line with " + c.marker.substr(0, c.marker.size() - 1);
    // For "Bearer " this is the line "line with Bearer", which must come through unchanged and at
    // the plain level.
    EXPECT_EQ(sanitize(short_of_one), short_of_one) << c.marker;
    EXPECT_EQ(classify_game_output_line(short_of_one, StreamKind::standard_output), "output")
        << c.marker;
  }
}

TEST_F(PumpTest, AFloodOfOutputKeepsOnlyTheNewestLines) {
  run_script("i=0; while [ $i -lt 3000 ]; do echo \"flood $i\"; i=$((i+1)); done");
  auto console = registry_.console("local:a", run_id_, 0);
  ASSERT_TRUE(console);
  // Lines "flood 2200" to "flood 2999" remain, which makes the capacity 800 and the dropped count
  // 2,200. The extra entry at index 0 is the run's own first line, which does not count against
  // the game's lines.
  EXPECT_EQ(console->dropped, 3000u - kGameLineCapacity);
  ASSERT_EQ(console->lines.size(), 1 + kGameLineCapacity);
  EXPECT_EQ(console->lines.back().text, "flood 2999");
  EXPECT_EQ(console->lines[1].text, "flood 2200");
}

TEST_F(PumpTest, LinesOfAReplacedRunAreDropped) {
  // The first run is ended, then a second one for the same key takes its place. run_id_ keeps the
  // old id until the script is done, so the pumps write to a run that is no longer there.
  registry_.set_launch_status("local:a", run_id_, LaunchStatus::exited, "done", 0);
  const std::string old_run = run_id_;
  auto newer = registry_.start_launch_run("local:a");
  ASSERT_TRUE(newer);
  run_script("echo late");  // pumps still address the old run
  run_id_ = newer->run_id;
  EXPECT_TRUE(game_texts().empty());
  // The replaced run has no console left at all, not merely an empty one.
  EXPECT_FALSE(registry_.console("local:a", old_run, 0));
}

TEST_F(PumpTest, AStreamWithoutAPipeGetsNoPump) {
  auto child = spawn_shell("echo only stdout", platform::OutputMode::null);
  auto pumps = pump(child);
  EXPECT_TRUE(pumps[0].has_value());
  EXPECT_FALSE(pumps[1].has_value());
  ASSERT_TRUE(child.wait());
  // Only one pump exists, so 1 is the full count here. The empty entry is passed over and not
  // counted.
  EXPECT_EQ(drain_output_pumps(pumps), 1u);
  EXPECT_THAT(game_texts(), ElementsAre("only stdout"));
}

TEST_F(PumpTest, AGrandchildHoldingThePipesBoundsTheDrain) {
  // The background sleep inherits both pipes and outlives the shell. The shell prints its process
  // id through $!, so the test can end it later.
  auto child = spawn_shell("sleep 30 & echo \"grandchild $!\"; echo bye >&2");
  auto pumps = pump(child);
  auto status = child.wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());

  // The game has exited but its grandchild keeps both pipes open: neither pump ends in time.
  EXPECT_EQ(drain_output_pumps(pumps), 0u);
  const auto texts = game_texts();
  EXPECT_THAT(texts, ::testing::Contains("bye"));

  pid_t grandchild = 0;
  for (const auto& text : texts) {
    // The prefix "grandchild " is 11 characters long; the digits after it are the process id.
    if (text.starts_with("grandchild ")) grandchild = std::stoi(text.substr(11));
  }
  // This must hold before the kill, because a process id of 0 would send the signal to the test's
  // own process group.
  ASSERT_GT(grandchild, 0);
  ::kill(grandchild, SIGKILL);
  for (auto& pump_handle : pumps) pump_handle->wait();  // they end once the pipes close
}

}  // namespace
}  // namespace orvel::minecraft_launch

// The failure table: the message for each way the tunnel ends, from what plink printed and asked.
#include "sshtool/plink_failure.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/messages.h"
#include "sshtool/plink_output.h"

namespace kestrune {
namespace {

using ::testing::HasSubstr;

// The same fingerprint that kChangedKeyOutput prints as the host's new key. Pinned logins carry it
// twice, in the list of pins and in the string after it, and the expected pin message is built
// from this constant so that the two can't drift apart.
const std::string kSha = "SHA256:HnS2LbRr0lBFYhVbrPJkxK8DmjP4Gy30bwg2JZeyyXc";

// Builds a login that has a key file, with no pins unless the caller gives some. It leaves
// key_comment alone: tests whose prompts read "Passphrase for key "k": " must set it to "k"
// themselves, or the login and the prompts would speak of different keys.
Login WithKey(bool encrypted, std::vector<std::string> pins = {}) {
  // The braces fill Login by position: key file, whether it is encrypted, pins, then the string
  // that goes with the pins. Changing the order of those members in Login means changing this line
  // and each braced Login in the tests below.
  return Login{"C:\\keys\\pi.ppk", encrypted, std::move(pins), ""};
}

// What plink 0.83 printed under Wine, in batch mode, when the host presented another key than
// the one cached: the whole warning, then the same last line as for an unknown key.
constexpr char kChangedKeyOutput[] =
    "WARNING - POTENTIAL SECURITY BREACH!\n"
    "The host key does not match the one Plink has cached for\n"
    "this server:\n"
    "  127.0.0.1 (port 2299)\n"
    "This means that either the server administrator has changed\n"
    "the host key, or you have actually connected to another\n"
    "computer pretending to be the server.\n"
    "The new ssh-ed25519 key fingerprint is:\n"
    "  ssh-ed25519 255 SHA256:HnS2LbRr0lBFYhVbrPJkxK8DmjP4Gy30bwg2JZeyyXc\n"
    "Connection abandoned.\n"
    "FATAL ERROR: Cannot confirm a host key in batch mode\r\n";

// Outcomes are filled in by hand, so no plink runs. The login is empty throughout, with no key
// file and no pin, which leaves the state, the exit code and the printed text to choose the
// message. The state also shapes the sentence: "Remote side unexpectedly closed network
// connection" gives the bare cause under kExited, but under kClosed the same cause stands between
// "The tunnel to the NAS has closed." and the advice to press Connect.
TEST(DescribeTunnelFailureTest, NamesTheCauseFromWhatPlinkPrinted) {
  using State = TunnelOutcome::State;
  // A row is one ending and the whole text the user should see. The outputs mix CRLF and bare LF
  // line ends on purpose to the same effect: a cause must be found with either.
  struct Case {
    State state;
    // This reaches the message only where plink left no text to go by: 3 with empty output gives
    // "(exit code 3)", and 2 on a closed tunnel gives "ended with exit code 2". Where a cause or a
    // last line was printed, the number is not shown.
    int exit_code;
    const char* output;
    // Compared in full, so a change of wording, spacing or punctuation in the messages has to be
    // made here too. In the row with the steering characters, the escape byte, the three-byte
    // direction mark e2 80 ae and the tab vanish, while the printable "[31m" stays: "odd ",
    // "[31m", "red" and "end" join to "odd [31mredend".
    const char* message;
  } cases[] = {
      {State::kExited, 1, kChangedKeyOutput,
       "The SSH host's key has changed since it was registered. If the change is expected, press "
       "Register Host to accept the new key."},
      {State::kExited, 1,
       "The host key is not cached for this server:\r\n  127.0.0.1 (port 22)\r\n...\r\n"
       "Connection abandoned.\r\nCannot confirm a host key in batch mode\r\n",
       "The SSH host's key is not registered yet: press Register Host first."},
      {State::kExited, 1, "Using username \"pi\".\nConfigured password was not accepted\n",
       "The SSH host did not accept the user name or password."},
      {State::kExited, 1, "FATAL ERROR: Network error: Connection refused\r\n",
       "The SSH host refused the connection: check the IP address, and that SSH runs there."},
      {State::kExited, 1, "FATAL ERROR: Remote side unexpectedly closed network connection\n",
       "The SSH host closed the connection."},
      {State::kExited, 1, "FATAL ERROR: Network error: Connection timed out\n",
       "The SSH host could not be reached: the connection timed out."},
      {State::kExited, 1, "FATAL ERROR: Host does not exist\n",
       "The SSH host's address could not be found."},
      {State::kExited, 1, "\r\nsomething new went wrong\r\n\r\n  \r\n",
       "The tunnel could not be opened: something new went wrong"},
      // plink's last line is shown as it stands, without what could steer the box.
      {State::kExited, 1, "odd \x1b[31mred\xe2\x80\xae\tend\r\n",
       "The tunnel could not be opened: odd [31mredend"},
      {State::kExited, 3, "", "The SSH tool ended without a message (exit code 3)."},
      {State::kTimedOut, 0, "Using username \"pi\".\n",
       "The tunnel did not come up within 30 seconds."},
      // A refused forward quotes the SSH host's words; they are not the tool's own failure.
      {State::kClosed, 1,
       "Forwarded connection refused by remote: Connect failed [Connection refused]\r\n"
       "FATAL ERROR: Remote side unexpectedly closed network connection\r\n",
       "The tunnel to the NAS has closed. The SSH host closed the connection. Press Connect to "
       "open it again."},
      {State::kClosed, 0, "Access granted\r\nServer sent disconnect: bye\r\n",
       "The tunnel to the NAS has closed. The SSH tool said: Server sent disconnect: bye Press "
       "Connect to open it again."},
      {State::kClosed, 2, "",
       "The tunnel to the NAS has closed. The SSH tool ended with exit "
       "code 2. Press Connect to open it again."},
      {State::kNasUnreachable, 0, "Local port 9999 forwarding to 192.168.42.2:80\r\n",
       "The SSH host could not reach the NAS at 192.168.42.2:80: the NAS did not answer. The "
       "tunnel stays open; press Connect to try again."},
  };
  for (const Case& c : cases) {
    // A new outcome for each row keeps fields that this table doesn't set, such as prompts, at
    // their defaults instead of carrying them over.
    TunnelOutcome outcome;
    outcome.state = c.state;
    outcome.exit_code = c.exit_code;
    outcome.output = c.output;
    EXPECT_EQ(DescribeTunnelFailure(outcome, DefaultTarget(), Login{}, "K.ini"), c.message)
        << c.output;
  }
  // Empty output and exit code 0 leave nothing to read a cause from, so the state alone has to
  // lead to this message.
  TunnelOutcome taken{State::kPortTaken, 0, ""};
  // The target uses local port 19999, unlike the 9999 in the table's forwarding line, which shows
  // that the number in the message is taken from the target passed in and is not a fixed default.
  EXPECT_EQ(DescribeTunnelFailure(taken, TunnelTarget{"nas", 80, "http", 19999}, Login{}, "K.ini"),
            "Another program took local port 19999 while the tunnel was starting, so the browser "
            "was not opened. Close that program and press Connect again.");
  // A redirect out of the tunnel's reach names the settings file the program really reads.
  TunnelOutcome redirected{State::kRedirected, 0, "", "", "http://192.168.42.3:8080/"};
  EXPECT_NE(DescribeTunnelFailure(redirected, DefaultTarget(), Login{}, "tunnel.b.ini")
                .find("settings file (tunnel.b.ini)"),
            std::string::npos);
  // This message needs only the port and no outcome. It is worded differently from the kPortTaken
  // message above, which tells of a port lost while the tunnel was starting, and the two should
  // stay distinct.
  EXPECT_EQ(PortInUseMessage(19999), "Local port 19999 is already in use by another program.");
}

// Here the cause depends on the login and on what plink asked, not just on its log. Two rows share
// the line "Error reading from console: Error 109": with a second passphrase prompt it means a
// wrong passphrase, with a password prompt it means that the host didn't settle for the key.
// Likewise "Server refused our key" blames the key file when the login names one, even if a
// password was refused after it, but gives the user name and password message when there is no key
// file.
TEST(DescribeTunnelFailureTest, KeysAndPinsGetTheirOwnMessages) {
  // An encrypted key, so plink has to ask for its passphrase. The comment "k" set next is the name
  // that the rows' passphrase prompts quote.
  Login key = WithKey(true);
  key.key_comment = "k";
  // A login with a pin and no key file. The string after the list is what the message shows behind
  // "hostkey=".
  Login pinned{"", false, {kSha}, kSha};
  struct Case {
    const char* name;
    // Part of each row because equal output can call for different messages under different
    // logins, as with a refused key with and without a key file.
    Login login;
    std::string output;   // plink's own log lines
    std::string prompts;  // its standard output
    std::string message;
  } cases[] = {
      {"wrong passphrase", key,
       "Authenticating with public key \"k\"\r\nWrong passphrase\r\n"
       "FATAL ERROR: Unable to authenticate\r\n",
       "Passphrase for key \"k\": \r\nPassphrase for key \"k\": \r\n",
       "The passphrase of the key file \"C:\\keys\\pi.ppk\" was not accepted."},
      // plink ends on the unanswered second prompt, and its "Wrong passphrase" can get lost.
      {"passphrase asked again", key, "FATAL ERROR: Error reading from console: Error 109\r\n",
       "Passphrase for key \"k\": \r\nPassphrase for key \"k\": ",
       "The passphrase of the key file \"C:\\keys\\pi.ppk\" was not accepted."},
      {"a password asked instead of the key", key,
       "Server refused our key\r\nFATAL ERROR: Error reading from console: Error 109\r\n",
       "kestkey@h's password: ",
       "The SSH host asked for a password or a code instead of the key in the key file "
       "\"C:\\keys\\pi.ppk\". Nothing was typed there. Check the IP address, and ask the "
       "person who set up the SSH host to add the key's public part for this user name."},
      {"a code asked after the key", key, "FATAL ERROR: Error reading from console\r\n",
       "Passphrase for key \"k\": \r\n| Verification code\r\nCode: ",
       "The SSH host asked for a password or a code instead of the key in the key file "
       "\"C:\\keys\\pi.ppk\". Nothing was typed there. Check the IP address, and ask the "
       "person who set up the SSH host to add the key's public part for this user name."},
      {"key refused, password refused after it", key,
       "Server refused our key\r\nConfigured password was not accepted\r\n", "",
       "The SSH host did not accept the key in the key file \"C:\\keys\\pi.ppk\". Ask the person "
       "who set up the SSH host to add its public key for this user name."},
      {"key refused by a host that takes keys only", WithKey(false),
       "Server refused our key\r\nFATAL ERROR: No supported authentication methods available "
       "(server sent: publickey)\r\n",
       "",
       "The SSH host did not accept the key in the key file \"C:\\keys\\pi.ppk\". Ask the person "
       "who set up the SSH host to add its public key for this user name."},
      {"Pageant's key refused, no key file", Login{},
       "Server refused our key\r\nFATAL ERROR: Cannot answer interactive prompts in batch "
       "mode\r\n",
       "", "The SSH host did not accept the user name or password."},
      // Without a passphrase plink asks nothing: what its standard output holds is no prompt.
      {"no passphrase, text on standard output", Login{},
       "FATAL ERROR: Network error: Connection "
       "refused\r\n",
       "something",
       "The SSH host refused the connection: check the IP address, and that SSH runs there."},
      {"pin does not match", pinned, "FATAL ERROR: Host key not in manually configured list\r\n",
       "",
       "The SSH host's key is not the one in the settings file (hostkey=" + kSha +
           "). Do not connect; ask the person who set up the SSH host."},
      {"unknown host key refused at the question", key,
       "The host key is not cached for this server:\r\n  127.0.0.1 (port 22)\r\n"
       "Store key in cache? (y/n, Return cancels connection, i for more info) Connection "
       "abandoned.\r\n",
       "", "The SSH host's key is not registered yet: press Register Host first."},
      {"a weak algorithm refused at the question", key,
       "The first cipher supported by the server is 3DES, which is below the configured warning "
       "threshold.\r\nContinue with connection? (y/n) Connection abandoned.\r\n",
       "",
       "The SSH host offers only an algorithm that PuTTY counts as weak, so the connection was "
       "closed. Ask the person who set up the SSH host to update its SSH server."},
      {"a host that checks nothing", key,
       "FATAL ERROR: Authentication was trivial! Abandoning session as specified in "
       "configuration.\r\n",
       "", TrivialLoginMessage()},
  };
  for (const Case& c : cases) {
    TunnelOutcome outcome;
    // State and exit code are the same for all rows, so a difference between two messages can only
    // come from the login, the log or the prompts.
    outcome.state = TunnelOutcome::State::kExited;
    outcome.exit_code = 1;
    outcome.output = c.output;
    // Kept apart from the log because it is evidence of its own: one passphrase prompt is normal,
    // a second one means that the first answer was rejected, and a prompt such as "Code: " after
    // it means that the host wants something more than the key.
    outcome.prompts = c.prompts;
    EXPECT_EQ(DescribeTunnelFailure(outcome, DefaultTarget(), c.login, "K.ini"), c.message)
        << c.name;
  }
  // Output and prompts stay empty, since this ending is known from the state alone. The login with
  // the encrypted key is passed because the message speaks of the key's passphrase.
  TunnelOutcome unread;
  unread.state = TunnelOutcome::State::kInputUnread;
  EXPECT_THAT(DescribeTunnelFailure(unread, DefaultTarget(), key, "K.ini"),
              HasSubstr("did not read the key's passphrase"));
}

// Which endings a retry of the same login can mend, from the lines plink really printed (the same
// lines as the message tables above).
TEST(RetryCanMendTest, OnlyTheNetworkAndTheHostComingBackCanMendAnEnd) {
  using State = TunnelOutcome::State;
  // Set up as in the message test, so that the same prompts are read against the same login.
  Login key = WithKey(true);
  key.key_comment = "k";
  struct Case {
    const char* name;
    // A cause found in the text outweighs the state: a refused password is beyond mending under
    // kExited and equally under kClosed, when a tunnel that had been up fails to log in again. The
    // state decides by itself for kPortTaken and kInputUnread, whose rows have no text at all.
    State state;
    Login login;
    std::string output;
    std::string prompts;
    // False where the same login would meet the same refusal: host keys, passwords, passphrases,
    // keys, weak algorithms, a taken port. True for network trouble and also where no cause is
    // recognised, as with empty output on a closed tunnel. An unknown ending therefore counts as
    // worth another try, and a newly recognised permanent cause needs a row with false.
    bool mendable;
  } cases[] = {
      {"host key changed", State::kExited, Login{}, kChangedKeyOutput, "", false},
      {"host key not registered", State::kExited, Login{},
       "The host key is not cached for this server:\r\n  127.0.0.1 (port 22)\r\n...\r\n"
       "Connection abandoned.\r\nCannot confirm a host key in batch mode\r\n",
       "", false},
      {"host key not the pinned one", State::kExited, Login{"", false, {kSha}, kSha},
       "FATAL ERROR: Host key not in manually configured list\r\n", "", false},
      {"password refused", State::kExited, Login{},
       "Using username \"pi\".\nConfigured password was not accepted\n", "", false},
      {"password refused on a reconnect", State::kClosed, Login{},
       "Using username \"pi\".\nConfigured password was not accepted\n", "", false},
      {"wrong passphrase", State::kExited, key,
       "Authenticating with public key \"k\"\r\nWrong passphrase\r\n"
       "FATAL ERROR: Unable to authenticate\r\n",
       "Passphrase for key \"k\": \r\nPassphrase for key \"k\": \r\n", false},
      {"passphrase asked again", State::kExited, key,
       "FATAL ERROR: Error reading from console: Error 109\r\n",
       "Passphrase for key \"k\": \r\nPassphrase for key \"k\": ", false},
      {"a password asked instead of the key", State::kExited, key,
       "Server refused our key\r\nFATAL ERROR: Error reading from console: Error 109\r\n",
       "kestkey@h's password: ", false},
      {"key refused", State::kExited, WithKey(false),
       "Server refused our key\r\nFATAL ERROR: No supported authentication methods available "
       "(server sent: publickey)\r\n",
       "", false},
      {"Pageant's key refused, no key file", State::kExited, Login{},
       "Server refused our key\r\nFATAL ERROR: Cannot answer interactive prompts in batch "
       "mode\r\n",
       "", false},
      {"a weak algorithm", State::kExited, key,
       "The first cipher supported by the server is 3DES, which is below the configured warning "
       "threshold.\r\nContinue with connection? (y/n) Connection abandoned.\r\n",
       "", false},
      {"a host that checks nothing", State::kExited, key,
       "FATAL ERROR: Authentication was trivial! Abandoning session as specified in "
       "configuration.\r\n",
       "", false},
      {"another program on the port", State::kPortTaken, Login{}, "", "", false},
      {"passphrase left unread", State::kInputUnread, key, "", "", false},
      {"connection refused", State::kExited, Login{},
       "FATAL ERROR: Network error: Connection refused\r\n", "", true},
      {"connection timed out", State::kExited, Login{},
       "FATAL ERROR: Network error: Connection timed out\n", "", true},
      {"no such host", State::kExited, Login{}, "FATAL ERROR: Host does not exist\n", "", true},
      {"the host closed the connection", State::kClosed, Login{},
       "Forwarded connection refused by remote: Connect failed [Connection refused]\r\n"
       "FATAL ERROR: Remote side unexpectedly closed network connection\r\n",
       "", true},
      // The host's reason for a refused forward is its own text, never a cause.
      {"a refused forward quoting a refusal", State::kClosed, Login{},
       "Forwarded connection refused by remote: Access denied\r\n", "", true},
      {"a disconnect plink's table does not name", State::kClosed, Login{},
       "Access granted\r\nServer sent disconnect: bye\r\n", "", true},
      {"ended without a word", State::kClosed, Login{}, "", "", true},
      {"did not come up in time", State::kTimedOut, Login{}, "Using username \"pi\".\n", "", true},
  };
  for (const Case& c : cases) {
    TunnelOutcome outcome;
    outcome.state = c.state;
    // The same code for every row, including those that did not exit by themselves: the answer
    // must not hang on it.
    outcome.exit_code = 1;
    outcome.output = c.output;
    outcome.prompts = c.prompts;
    // The login is passed along because the cause depends on it, just as it does for the messages.
    // Target and settings file play no part in whether a retry can help.
    EXPECT_EQ(RetryCanMend(outcome, c.login), c.mendable) << c.name;
  }
}

// What the SSH host sends reaches plink's standard error in its banner (each line after "| ", and
// the rest of a line longer than plink's width after "> "), in the event lines that quote it,
// and, where plink's own line cut a banner line in two, as the start of a line. None of it may
// choose the message: above all not a host-key warning, whose advice is to accept a new key.
TEST(DescribeTunnelFailureTest, TheHostsTextNeverPicksTheMessage) {
  // This line marks the point where the host key has been dealt with and the login begins.
  // Host-key and algorithm warnings that show up after it are the host's words, while the same
  // warning before it is plink's own, as the two rows with real warnings check.
  const std::string login = "Using username \"pi\".\r\n";
  // The true cause in the rows that plant a false one. A planted marker that was believed would
  // bring up its own message in place of PasswordRefusedMessage(), so the comparison shows which
  // line was taken.
  const std::string refused = "Configured password was not accepted\r\n";
  // Every row logs in with this pin, so that a planted "Host key not in manually configured list"
  // would have a pin message to trigger.
  const std::string pin = "SHA256:HnS2LbRr0lBFYhVbrPJkxK8DmjP4Gy30bwg2JZeyyXc";
  struct Case {
    const char* name;
    // Raw standard error, which goes through PlinkLog first, unlike the tables above that set the
    // outcome's output directly.
    std::string stderr_text;
    // Taken from the message functions and not spelled out: this test is about which message is
    // chosen, and the wording is checked elsewhere.
    std::string message;
  } cases[] = {
      {"a wrapped banner line's rest",
       login +
           "| Welcome. This is a long banner line that plink wraps at seventy-seven colu\r\n"
           "> WARNING - POTENTIAL SECURITY BREACH! Server refused our key\r\n" +
           refused,
       PasswordRefusedMessage()},
      {"an event line that cut a banner line in two",
       login +
           "| Welcome to the host. \r\nSent password\r\nWARNING - POTENTIAL SECURITY BREACH!\r\n" +
           refused,
       PasswordRefusedMessage()},
      {"the pin's refusal, cut out of a banner",
       login + "| x\r\nFATAL ERROR: Host key not in manually configured list\r\n" + refused,
       PasswordRefusedMessage()},
      {"the host key's question, cut out of a banner",
       login + "| x\r\nThe host key is not cached for this server:\r\n" + refused,
       PasswordRefusedMessage()},
      {"a weak algorithm's warning, cut out of a banner",
       login +
           "| x\r\nThe first cipher supported by the server is 3DES, which is below the "
           "configured warning threshold.\r\n" +
           refused,
       PasswordRefusedMessage()},
      {"a marker inside a line of plink's that quotes the host",
       "Received X11 connect request from WARNING - POTENTIAL SECURITY BREACH!\r\n"
       "Received remote port 1.2.3.4:80 open request from Server refused our key\r\n" +
           login + refused,
       PasswordRefusedMessage()},
      {"a refusal's reason in brackets",
       login +
           "Forwarded connection refused by remote: Connect failed [Server refused our key]\r\n" +
           refused,
       PasswordRefusedMessage()},
      {"a marker in the middle of a line",
       login + "Sent password WARNING - POTENTIAL SECURITY BREACH!\r\n" + refused,
       PasswordRefusedMessage()},
      // What plink itself writes still counts, where it writes it.
      {"the real warning, before the login",
       "WARNING - POTENTIAL SECURITY BREACH!\r\nThe host key does not match the one Plink has "
       "cached for\r\nConnection abandoned.\r\nFATAL ERROR: Cannot confirm a host key in batch "
       "mode\r\n",
       HostKeyChangedMessage()},
      {"the real pin refusal, before the login",
       "FATAL ERROR: Host key not in manually configured list\r\n",
       HostKeyNotPinnedMessage("hostkey=" + pin)},
      {"a key refused after the banner",
       login + "| Welcome\r\nServer refused our key\r\n" + refused, PasswordRefusedMessage()},
  };
  for (const Case& c : cases) {
    // One log per row, so that a banner or a login line from one case can't affect how the next
    // case's lines are read.
    PlinkLog log;
    log.Append(c.stderr_text);
    TunnelOutcome outcome;
    outcome.state = TunnelOutcome::State::kExited;
    outcome.exit_code = 1;
    // The describing code gets the log's text, not the raw bytes. The test thus covers the log and
    // the reading of it together, wherever between them the host's words are told apart from
    // plink's.
    outcome.output = log.text();
    // The last string includes "hostkey=" here, while the earlier pinned login holds the bare
    // fingerprint. Both agree with their expected messages because that string is shown as it
    // stands: the row with the real refusal hands the very same text to HostKeyNotPinnedMessage().
    const Login pinned{"", false, {pin}, "hostkey=" + pin};
    EXPECT_EQ(DescribeTunnelFailure(outcome, DefaultTarget(), pinned, "K.ini"), c.message)
        << c.name;
    // Nor does it decide whether a restart may mend it, for a tunnel that was up.
    outcome.state = TunnelOutcome::State::kClosed;
    // False for the whole table, since each row truly ends in a refused password, a changed key or
    // a key that isn't the pinned one. Only the state differs from the check above; log and login
    // are the same.
    EXPECT_EQ(RetryCanMend(outcome, pinned), false) << c.name;
  }
}

// A refused forwarded connection, the link check's included, is no reason why a tunnel ended.
TEST(DescribeTunnelFailureTest, ARefusedForwardIsNeverTheCause) {
  // The quoted reason holds "Connection refused", the same words that plink prints after "Network
  // error:" when the SSH host itself turns the connection down. Matching the words anywhere in the
  // line would blame the SSH host for a port that the NAS refused.
  PlinkLog log;
  log.Append(
      "Access granted\r\nForwarded connection refused by remote: Connect failed [Connection "
      "refused]\r\n");
  TunnelOutcome outcome;
  outcome.state = TunnelOutcome::State::kClosed;
  outcome.exit_code = 1;
  outcome.output = log.text();
  // With no cause found, the message falls back to the last line plink printed. The refused
  // forward comes last in the log but is passed over, so the line before it, "Access granted", is
  // quoted. It is put in without an added full stop, hence "Access granted Press Connect".
  EXPECT_EQ(DescribeTunnelFailure(outcome, DefaultTarget(), Login{}, "K.ini"),
            "The tunnel to the NAS has closed. The SSH tool said: Access granted Press Connect to "
            "open it again.");
}

// The text for when retrying is over has four parts in a fixed order: that the tunnel closed, the
// cause of the last try, how long it was tried, and what to press. The state is kExited, as the
// last try never came up, yet the text still opens with the tunnel having closed.
TEST(DescribeTunnelGivenUpTest, NamesTheLastTrysCauseAndHowLongItTried) {
  TunnelOutcome outcome;
  outcome.state = TunnelOutcome::State::kExited;
  outcome.exit_code = 1;
  outcome.output = "FATAL ERROR: Network error: Connection timed out\n";
  // The last argument is in minutes: 2 appears as "for 2 minutes". The cause is the same sentence
  // that the failure table expects for a timed-out connection.
  EXPECT_EQ(DescribeTunnelGivenUp(outcome, Login{}, 2),
            "The tunnel to the NAS has closed. The SSH host could not be reached: the connection "
            "timed out. Kestrune tried for 2 minutes to open it again. Press Connect to open it "
            "again.");
  // The same outcome is used again with its text removed, so the exit code set next is all that is
  // left to report.
  outcome.output = "";
  outcome.exit_code = 2;
  // The fragment runs across both joints, from "closed." through the cause to "Kestrune tried", to
  // check the spacing between the parts. The cause has the wording of a closed tunnel, "ended with
  // exit code 2", and not the "(exit code 3)" form that kExited gets in the failure table.
  EXPECT_THAT(DescribeTunnelGivenUp(outcome, Login{}, 2),
              HasSubstr("closed. The SSH tool ended with exit code 2. Kestrune tried"));
}

}  // namespace
}  // namespace kestrune

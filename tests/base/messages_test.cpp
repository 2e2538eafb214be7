// The sentences the program shows: each names the values it is given and says what to do.
#include "base/messages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace kestrune {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;

// The path contains a space, and the quotes are part of the expected text, so the message must
// show where the path begins and ends. Only fragments are checked, which leaves the rest of the
// wording free to change.
TEST(KeyFileMessagesTest, NameTheFileAndSayWhatToDo) {
  const std::string path = "C:\\keys\\pi key.ppk";
  EXPECT_THAT(KeyFileOpenSshMessage(path),
              AllOf(HasSubstr("\"C:\\keys\\pi key.ppk\""), HasSubstr("OpenSSH"),
                    HasSubstr("PuTTYgen: Load it, then Save private key"),
                    HasSubstr("Nothing was started.")));
  EXPECT_THAT(KeyFilePemMessage(path), HasSubstr("PuTTYgen"));
  EXPECT_THAT(KeyFileMissingMessage(path), AllOf(HasSubstr(path), HasSubstr("does not exist")));
  EXPECT_THAT(KeyFileUnreadableMessage(path, "Error 5: Access is denied."),
              AllOf(HasSubstr(path), HasSubstr("Error 5: Access is denied.")));
  EXPECT_THAT(
      KeyFileNotLocalMessage("\\\\nas\\keys\\pi.ppk"),
      AllOf(HasSubstr("\"\\\\nas\\keys\\pi.ppk\""), HasSubstr("Copy the key file to this computer"),
            HasSubstr("Nothing was started.")));
}

TEST(RedirectMessageTest, NamesWhereTheNasSendsTheBrowserAndWhatToSet) {
  // The settings file is named after the program, whatever that is called.
  const std::string elsewhere =
      RedirectOutOfReachMessage("http://192.168.42.3:8080/", false, "tunnel.b.ini", 3);
  // rfind with position 0 can match only at the start, so a result of 0 means "begins with";
  // otherwise it returns npos. The same idiom is used for the shortened address below.
  EXPECT_EQ(elsewhere.rfind("The NAS sends the browser on to http://192.168.42.3:8080/, which "
                            "this tunnel does not reach.",
                            0),
            0u);
  for (const char* entry :
       {"nasip", "nasport", "nasscheme", "(tunnel.b.ini)", "The tunnel stays open."}) {
    EXPECT_NE(elsewhere.find(entry), std::string::npos) << entry;
  }
  // With true as the second argument the message must speak of a circle, and it still has to name
  // the settings file it was given.
  const std::string loop =
      RedirectOutOfReachMessage("http://127.0.0.1:80/", true, "tunnel.b.ini", 3);
  EXPECT_NE(loop.find("circle"), std::string::npos);
  EXPECT_NE(loop.find("settings file (tunnel.b.ini)"), std::string::npos) << loop;
  // The file name passed in is tunnel.b.ini, so the program's usual name anywhere in the text
  // would mean that a fixed name was used instead.
  for (const std::string& message : {elsewhere, loop}) {
    EXPECT_EQ(message.find("Kestrune"), std::string::npos) << message;
  }
  // However long the Location, the box stays readable.
  EXPECT_LT(RedirectOutOfReachMessage("/" + std::string(100000, 'a'), false, "K.ini", 3).size(),
            1000u);
  // Shown without its control characters, and cut to 200 characters with a mark.
  const std::string shown = "http://h/[31m" + std::string(186, 'x') + "\xe2\x80\xa6";
  EXPECT_EQ(
      RedirectOutOfReachMessage("http://h\t/\x1b[31m" + std::string(300, 'x'), false, "K.ini", 3)
          .rfind("The NAS sends the browser on to " + shown + ", which this tunnel", 0),
      0u);
}

TEST(TunnelClosedMessageTest, TheRetriedVariantSaysHowLongItTriedAndKeepsTheRest) {
  const std::string why = "The SSH host closed the connection.";
  // Compared in full, so the reason must stand unchanged between the fixed sentences, with single
  // spaces around it.
  EXPECT_EQ(TunnelClosedRetriedMessage(why, 2),
            "The tunnel to the NAS has closed. The SSH host closed the connection. Kestrune tried "
            "for 2 minutes to open it again. Press Connect to open it again.");
  // One minute takes the singular. The words on both sides are part of the match, so "1 minutes"
  // would fail.
  EXPECT_THAT(TunnelClosedRetriedMessage(why, 1), HasSubstr(" tried for 1 minute to open"));
  // Without retries the sentence about trying is left out, and the opening, the reason and the
  // closing advice are the same.
  EXPECT_EQ(TunnelClosedMessage(why),
            "The tunnel to the NAS has closed. The SSH host closed the connection. Press Connect "
            "to open it again.");
}

}  // namespace
}  // namespace kestrune

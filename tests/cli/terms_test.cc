/*
 * Runs the terms command and compares its output line by line. A line holds, between tabs, the
 * word as given, 1 for the Latin or 2 for the Cyrillic words used here, 1 for a stop word or else
 * 0, the reduced word and its code. The expected codes come from the same checksum function the
 * project uses, so these tests mainly check which text is coded; the literal number for "abc"
 * fixes the checksum itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "language/text_crc32.h"
#include "platform/encoding.h"
#include "test_util.h"

namespace {

// The checksum is printed as a signed 32-bit number, so values with the top bit set come out
// negative, as for "abc" below. The text must already be in Windows-1251.
std::string Code(const std::string& cp1251_text) {
  return std::to_string(static_cast<int32_t>(language::TextCrc32(cp1251_text)));
}

std::string Cp1251(const std::string& utf8) {
  std::string out;
  EXPECT_TRUE(platform::Utf8ToCp1251(utf8, &out));
  return out;
}

TEST(TermsCommandTest, WordsFromArgumentsAndInput) {
  testutil::TempDir home;
  // The last argument shows the splitting: the digit stays in the word, while the comma, space and
  // hyphen separate. For "ons" the byte 1 after "on" is part of the coded text and is printed as
  // ^A.
  const auto r = testutil::RunCli(
      {"--home", home.path(), "terms", "Running", "the", "ons", "РУССКИЙ", "Москва1, e-mail"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string expected =
      "Running\t1\t0\trun\t" + Code("run") + "\n" + "the\t1\t1\tthe\t" + Code("the") + "\n" +
      "ons\t1\t0\ton^A\t" + Code("on\x01") + "\n" + "РУССКИЙ\t2\t0\tрусск\t" +
      Code(Cp1251("русск")) + "\n" + "Москва1\t2\t0\tмосква1\t" + Code(Cp1251("москва1")) + "\n" +
      "e\t1\t0\te\t" + Code("e") + "\n" + "mail\t1\t0\tmail\t" + Code("mail") + "\n";
  EXPECT_EQ(r.out, expected);

  // Standard input, with bytes that are not UTF-8 acting as separators.
  const auto in =
      testutil::RunCli({"--home", home.path(), "terms"}, "abc\nconnected\xFF\xFEhello\n\n");
  ASSERT_EQ(in.exit_code, 0) << in.err;
  EXPECT_EQ(in.out,
            "abc\t1\t0\tabc\t-899311408\n"
            "connected\t1\t0\tconnect\t" +
                Code("connect") +
                "\n"
                "hello\t1\t0\thello\t" +
                Code("hello") + "\n");
}

TEST(TermsCommandTest, CriterionKinds) {
  testutil::TempDir home;
  const auto subject = testutil::RunCli({"--home", home.path(), "terms", "--kind", "4", "Hello"});
  ASSERT_EQ(subject.exit_code, 0) << subject.err;
  // The kind puts a prefix before the word in the coded text, but the printed word stays without
  // it.
  EXPECT_EQ(subject.out, "Hello\t1\t0\thello\t" + Code("subj1983:hello") + "\n");
  const auto email = testutil::RunCli({"--home", home.path(), "terms", "--kind=18", "bob"});
  EXPECT_EQ(email.out, "bob\t1\t0\tbob\t" + Code("cnemail1983:bob") + "\n");

  // 18 is accepted above, so 19 lies just past the range. The others are a negative kind, a number
  // with a letter after it, a missing value and an unknown option.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"--kind", "19", "x"},
                                              {"--kind", "-1", "x"},
                                              {"--kind=4a", "x"},
                                              {"--kind"},
                                              {"--wrong", "x"}}) {
    std::vector<std::string> args = {"--home", home.path(), "terms"};
    args.insert(args.end(), bad.begin(), bad.end());
    const auto r = testutil::RunCli(args);
    EXPECT_EQ(r.exit_code, 2) << bad[0];
    EXPECT_TRUE(r.out.empty());
    EXPECT_FALSE(r.err.empty());
  }
}

TEST(TermsCommandTest, UsesTheConfiguredIndexFolder) {
  testutil::TempDir home;
  testutil::TempDir index;
  // The stop words now come from this folder and replace the usual ones: "hello" becomes a stop
  // word and "the" no longer is one.
  home.Write("conf.txt", "[global]\nindx_dir=" + index.path() + "\n");
  index.Write("ISPELL/ispell.txt", "en\n");
  index.Write("ISPELL/stopwords.en", "hello\n");
  const auto r = testutil::RunCli({"--home", home.path(), "terms", "hello", "the"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "hello\t1\t1\thello\t" + Code("hello") + "\n" + "the\t1\t0\tthe\t" +
                       Code("the") + "\n");
}

}  // namespace

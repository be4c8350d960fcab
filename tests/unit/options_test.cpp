/*
 * Checks how command-line text becomes options and which text is refused, and at which stage. A
 * shared helper adds the program name and calls the command-line parser, whose result carries the
 * options and the help and version flags; malformed arguments end in UsageError. Resolution and
 * samples stay plain text in the options, and their own parsers turn them into numbers or throw
 * FatalError. Two further checks need facts the parser lacks: times are held against the music's
 * length, and a parsed size against the driver's limits.
 */
#include "app/options.hpp"
#include "render/output_limits.hpp"
#include "render/uniforms.hpp"

#include <gtest/gtest.h>

#include "base/errors.hpp"

namespace zelvorine {
namespace {

// Element 0 is the program name, as in argv, so the cases list only real arguments. The vector is
// taken by value, which keeps the insertion out of the caller's row when a loop prints it after a
// failure.
CommandLine parse(std::vector<std::string> args) {
  args.insert(args.begin(), "zelvorine");
  return parse_command_line(args);
}

TEST(CommandLine, DefaultsWithoutArguments) {
  const Options options = parse({}).options;
  EXPECT_FALSE(options.list_monitors);
  EXPECT_EQ(options.monitor, 0);
  EXPECT_EQ(options.resolution, "1920x1080");
  EXPECT_EQ(options.rate, 60);
  EXPECT_FALSE(options.print_shader);
  EXPECT_EQ(options.samples, "4");
  EXPECT_FALSE(options.video.has_value());
}

TEST(CommandLine, ValuesPrefixesAndEqualsSigns) {
  const Options options = parse({"--monitor", "1", "--res=1280x720", "--ra", "144", "--list",
                                 "--print", "--samples=abc", "--vid", "out.mp4", "--monitor=-3"})
                              .options;
  // The option appears twice and the later value wins: 1 is replaced by -3. The minus sign after
  // the equals sign belongs to the number and does not start an option.
  EXPECT_EQ(options.monitor, -3);
  EXPECT_EQ(options.resolution, "1280x720");
  EXPECT_EQ(options.rate, 144);
  EXPECT_TRUE(options.list_monitors);
  EXPECT_TRUE(options.print_shader);
  EXPECT_EQ(options.samples, "abc");  // checked only when the uniform is set
  EXPECT_EQ(options.video, "out.mp4");
}

TEST(CommandLine, Help) {
  EXPECT_TRUE(parse({"-h"}).help);
  EXPECT_TRUE(parse({"--help"}).help);
  EXPECT_TRUE(parse({"--he"}).help);
  const std::string help = help_text();
  for (const char* text :
       {"--list-monitors", "List all monitors and modes.", "--monitor", "Monitor to start demo on.",
        "--resolution", "Resolution to use, in the form [WIDTH]x[HEIGHT].", "--rate",
        "Rate to use in Hz.", "--print-shader", "Print the shader and exit.", "--samples",
        "Set supersampling to something you can afford.", "--video", "Render a video."}) {
    EXPECT_NE(help.find(text), std::string::npos) << text;
  }
  // With a start position of 0, rfind can match only at the very beginning, so this asserts that
  // the help opens with the usage line.
  EXPECT_EQ(help.rfind(usage_line(), 0), 0u);
}

TEST(CommandLine, VersionIsAShortOptionOnly) {
  EXPECT_TRUE(parse({"-V"}).version);
  EXPECT_TRUE(parse({"--res", "640x360", "-V"}).version);
  EXPECT_FALSE(parse({}).version);
  EXPECT_EQ(version_text(), "zelvorine 1.0");
  // No long form: --v stays --video, and --ve and --version stay unknown.
  EXPECT_EQ(parse({"--v", "x.mp4"}).options.video, "x.mp4");
  EXPECT_THROW(parse({"--ve", "x.mp4"}), UsageError);
  EXPECT_THROW(parse({"--version"}), UsageError);
  // Seeing -V does not end the checking of arguments: a stray word after it is still an error.
  EXPECT_THROW(parse({"-V", "extra"}), UsageError);
  const std::string help = help_text();
  EXPECT_NE(help.find("zelvorine 1.0"), std::string::npos);
  // The newline and two spaces tie the match to an entry of its own, so -V inside other text would
  // not satisfy it.
  EXPECT_NE(help.find("\n  -V "), std::string::npos);
}

TEST(CommandLine, UsageErrors) {
  // Numbers must fill the whole argument: spaces, fractions, a hex prefix or a second sign are
  // refused. 2147483648 and -2147483649 lie one step outside a 32-bit int at either end. The rest
  // are unknown names, missing values, stray words, and a value given to a plain flag.
  const std::vector<std::vector<std::string>> cases = {
      {"--monitor", "abc"},
      {"--rate", "59.5"},
      {"--rate", ""},
      {"--monitor", "2147483648"},
      {"--rate=-2147483649"},
      {"--monitor", " 1"},
      {"--monitor", "1 "},
      {"--monitor", "-"},
      {"--monitor", "+-0"},
      {"--rate", "+-60"},
      {"--rate", "0x10"},
      {"--bogus"},
      {"--monitor"},
      {"--video"},
      {"positional"},
      {"-x"},
      {"--list-monitors=yes"},
      {"--r", "60"},
      {"--r=60"},  // ambiguous: --resolution, --rate
  };
  for (const auto& args : cases) {
    EXPECT_THROW(parse(args), UsageError) << testing::PrintToString(args);
  }
}

TEST(CommandLine, ViewingOptions) {
  const Options none = parse({}).options;
  EXPECT_FALSE(none.windowed);
  EXPECT_FALSE(none.from.has_value());
  EXPECT_FALSE(none.to.has_value());
  EXPECT_FALSE(none.cycle);
  EXPECT_FALSE(none.watch);
  EXPECT_FALSE(none.adapt);
  EXPECT_TRUE(parse({"--adapt"}).options.adapt);
  EXPECT_TRUE(parse({"--a", "--samples", "8"}).options.adapt);

  const Options options =
      parse({"--windowed", "--from", "1:05.25", "--to=70", "--cycle", "--wa"}).options;
  EXPECT_TRUE(options.windowed);
  // One minute and 5.25 s make 60 + 5.25 = 65.25, which binary floating point holds exactly, so
  // comparing for equality works.
  EXPECT_EQ(options.from, 65.25);
  EXPECT_EQ(options.to, 70.0);
  EXPECT_TRUE(options.cycle);
  EXPECT_TRUE(options.watch);
  EXPECT_TRUE(parse({"--wi"}).options.windowed);
  EXPECT_EQ(parse({"--f=2.5", "--t", "3"}).options.from, 2.5);

  const std::string help = help_text();
  for (const char* name :
       {"--windowed", "--from=TIME", "--to=TIME", "--cycle", "--watch", "--adapt"}) {
    EXPECT_NE(help.find(name), std::string::npos) << name;
  }
}

// Every prefix that selected an option before the viewing options came still selects it.
TEST(CommandLine, OldPrefixesStillSelectTheirOptions) {
  EXPECT_TRUE(parse({"--l"}).options.list_monitors);
  EXPECT_EQ(parse({"--m", "1"}).options.monitor, 1);
  EXPECT_EQ(parse({"--res", "1x2"}).options.resolution, "1x2");
  // Two letters are the shortest form that works here, since --r alone also fits --rate and is
  // refused as ambiguous.
  EXPECT_EQ(parse({"--re=1x2"}).options.resolution, "1x2");
  EXPECT_EQ(parse({"--ra", "75"}).options.rate, 75);
  EXPECT_TRUE(parse({"--p"}).options.print_shader);
  EXPECT_EQ(parse({"--s", "2"}).options.samples, "2");
  EXPECT_EQ(parse({"--sa=3"}).options.samples, "3");
  EXPECT_EQ(parse({"--v", "a.mp4"}).options.video, "a.mp4");
  EXPECT_TRUE(parse({"--h"}).help);
}

TEST(CommandLine, ViewingOptionErrorsNameTheOption) {
  // Forms that strtod would take, such as 1e3, nan or a leading space, are refused as times. So is
  // 1:60, although a plain 70 is accepted: after a colon the seconds stay below 60. --w fits both
  // --windowed and --watch.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--from", "abc"}, "'--from'"},
      {{"--from", "-1"}, "'--from'"},
      {{"--from="}, "'--from'"},
      {{"--to", "1:60"}, "'--to'"},
      {{"--to", "1e3"}, "'--to'"},
      {{"--to", " 5"}, "'--to'"},
      {{"--from", "nan"}, "'--from'"},
      {{"--to"}, "'--to'"},
      {{"--windowed=yes"}, "'--windowed'"},
      {{"--w"}, "'--w' is ambiguous"},
      {{"--adapt=yes"}, "'--adapt' takes no value"},
  };
  for (const auto& [args, named] : cases) {
    // EXPECT_THROW cannot look at the message, hence the try block. ADD_FAILURE is reached only
    // when nothing was thrown, and it lets the remaining rows run.
    try {
      parse(args);
      ADD_FAILURE() << testing::PrintToString(args);
    } catch (const UsageError& error) {
      EXPECT_NE(std::string(error.what()).find(named), std::string::npos) << error.what();
    }
  }
}

// What only the music's length can tell, for music of 10 s.
TEST(CommandLine, TimesWithinTheMusic) {
  const auto check = [](std::vector<std::string> args) {
    check_options(parse(std::move(args)).options, 10.0);
  };
  // Both ends of the music are valid times, so 0 and exactly 10 pass while 10.001 does not.
  EXPECT_NO_THROW(check({"--from", "0", "--to", "10"}));
  EXPECT_NO_THROW(check({"--from", "10"}));
  // --windowed may accompany --video, unlike --cycle, --watch and --adapt, which are refused
  // below.
  EXPECT_NO_THROW(check({"--to", "0.001", "--video", "a.mp4", "--windowed"}));
  // --to must lie strictly after --from, so 5 and 5 fail as an empty range, and the message blames
  // --to. --to 0 fails even without --from, and 0:10.5 is 10.5 s, past the end.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--from", "10.001"}, "'--from'"},
      {{"--to", "0:10.5"}, "'--to'"},
      {{"--from", "5", "--to", "5"}, "'--to'"},
      {{"--from", "6", "--to", "5"}, "'--to'"},
      {{"--to", "0"}, "'--to'"},
      {{"--cycle", "--video", "a.mp4"}, "'--cycle'"},
      {{"--watch", "--video", "a.mp4"}, "'--watch'"},
      {{"--adapt", "--video", "a.mp4"}, "'--adapt'"},
  };
  for (const auto& [args, named] : cases) {
    try {
      check(args);
      ADD_FAILURE() << testing::PrintToString(args);
    } catch (const UsageError& error) {
      EXPECT_NE(std::string(error.what()).find(named), std::string::npos) << error.what();
    }
  }
}

// A failed parse must leave nothing behind that changes the outcome of the next one in the same
// process.
TEST(CommandLine, ParsesAgainAfterAnError) {
  EXPECT_THROW(parse({"--bogus"}), UsageError);
  EXPECT_EQ(parse({"--monitor", "2"}).options.monitor, 2);
}

TEST(Resolution, Splits) {
  const OutputSize size = parse_resolution("1280x720");
  EXPECT_EQ(size.requested_width, 1280);
  EXPECT_EQ(size.requested_height, 720);
  // Leading zeros are decimal padding; read as octal, 0640 would give 416.
  EXPECT_EQ(parse_resolution("0640x0360").requested_width, 640);
}

TEST(Resolution, RejectsWithTheFixedMessage) {
  for (const std::string text : {"1280X720", "1280x", "x720", "1280 x 720", " 1280x720",
                                 "1280x720 ", "1280x720\n", "-1280x720", "1280x72a", ""}) {
    try {
      parse_resolution(text);
      ADD_FAILURE() << text;
    } catch (const FatalError& error) {
      // The right side is a std::string, so contents are compared, not pointers. The whole text
      // must be quoted unchanged, even when it is empty or ends in a newline.
      EXPECT_EQ(error.what(), "Could not parse resolution string: `" + text + "`.");
    }
  }
}

// Zero and numbers too big for an int get the message with the range; 2147483647 still fits an int
// and gets the one with the maximum. 16384x16384 passes on each side but has 268435456 pixels,
// over the limit on the total.
TEST(Resolution, RejectsSizesNoWindowCanHave) {
  // Each row: the text, and what the message must hold besides it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0x720", "between 1 and 16384 pixels"},
      {"1280x0", "between 1 and 16384 pixels"},
      {"2147483648x720", "between 1 and 16384 pixels"},
      {"1x99999999999999999999", "between 1 and 16384 pixels"},
      {std::string(30000, '7') + "x1", "between 1 and 16384 pixels"},
      {"2147483647x1", "at most 16384 pixels"},
      {"65535x65535", "at most 16384 pixels"},
      {"16385x1", "at most 16384 pixels"},
      {"16384x16384", "at most 67108864"},
  };
  for (const auto& [text, limit] : cases) {
    try {
      parse_resolution(text);
      ADD_FAILURE() << text;
    } catch (const FatalError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find(text), std::string::npos) << message;
      EXPECT_NE(message.find(limit), std::string::npos) << message;
    }
  }
  // Both sizes hold exactly 67108864 pixels, so the total limit is inclusive, as is 16384 for a
  // side.
  EXPECT_EQ(parse_resolution("16384x4096").requested_width, 16384);
  EXPECT_EQ(parse_resolution("8192x8192").requested_height, 8192);
  // A text far too long for a recursive matcher: the fixed message, no crash.
  const std::string long_text = std::string(100000, '1') + "X1";
  EXPECT_THROW(parse_resolution(long_text), FatalError);
}

TEST(Samples, WholeNumbersOnly) {
  EXPECT_EQ(parse_samples("8"), 8);
  EXPECT_EQ(parse_samples("+3"), 3);
  EXPECT_EQ(parse_samples("-7"), -7);
  // The form is one optional sign and then digits to the end, so a lone sign fails. 2147483648 is
  // one more than a 32-bit int holds.
  for (const std::string text : {"abc", "", "+", "-", "+-3", "3.0", " 3", "2147483648"}) {
    EXPECT_THROW(parse_samples(text), FatalError) << text;
  }
}

TEST(Resolution, DriverLimits) {
  // The tightest figures decide: the width stops at 8192 and the height at 4096, while the two
  // 16384s do not bind.
  const GlSizeLimits limits{16384, 8192, 16384, 4096};
  EXPECT_NO_THROW(check_output_size(OutputSize{8192, 4096}, limits));
  // Each size is one pixel over on one side and 1 on the other, so a check of only one side, or of
  // the area, would let one through.
  for (const OutputSize size : {OutputSize{8193, 1}, OutputSize{1, 4097}}) {
    try {
      check_output_size(size, limits);
      ADD_FAILURE() << size.requested_width << "x" << size.requested_height;
    } catch (const FatalError& error) {
      EXPECT_NE(std::string(error.what()).find("at most 8192x4096"), std::string::npos)
          << error.what();
    }
  }
}

}  // namespace
}  // namespace zelvorine

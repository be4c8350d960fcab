// errors.hpp: the ways a run ends early.
//
// Every failure travels up to main() as one of these exceptions, and main() alone turns it
// into the message and the exit status:
//   FatalError        -> message on the error stream, status 1
//   UsageError        -> usage line and message on the error stream, status 2
//   ShaderBuildError  -> headline and driver log on standard output, status 1
//   Interrupted       -> no message, status 128 + the signal (a signal during start-up)
// Thread: any, but thrown only on the main thread. Header-only.
#pragma once

#include <stdexcept>
#include <string>

namespace zelvorine {

// A fatal condition: the message is printed as it stands, followed by a line feed.
struct FatalError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A command line that cannot be used: printed after the usage line.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A failed shader compile or link. what() is the headline ("Shader compilation failed."),
// log is the driver's info log.
struct ShaderBuildError : std::runtime_error {
  ShaderBuildError(const std::string& headline, std::string driver_log)
      : std::runtime_error(headline), log(std::move(driver_log)) {}
  std::string log;  // the driver's info log, printed verbatim after the headline
};

// A signal asked the program to stop before the frame loop, while a window was open: the run
// ends through the normal unwinding, which shuts the window library down.
struct Interrupted : std::exception {
  explicit Interrupted(int signal) : signal_number(signal) {}
  const char* what() const noexcept override { return "interrupted by a signal"; }
  int signal_number;  // the signal, for the status 128 + signal_number
};

}  // namespace zelvorine

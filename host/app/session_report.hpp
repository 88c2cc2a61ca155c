// What a session tells while it drives the module: the lines of the module's message window and
// the steps that take long. The session only says what happens; its caller shows it as it likes
// (the command line prints the lines on stdout and draws the steps on its progress line, a script
// hands them to its callbacks), so the session stays free of any terminal handling.
#pragma once

#include <string>

namespace zeb::host {

class SessionReport {
 public:
  virtual ~SessionReport() = default;

  // A line of the module's message window, exactly as the module sent it.
  virtual void message(const std::string& line) = 0;
  // A step begins: an effect pass, named after the effect ("bloom"), or a file being read or
  // written ("reading FILE"). The module says nothing while it filters, so a step has a
  // beginning and an end, and no share done. Steps do not nest.
  virtual void begin(const std::string& step) = 0;
  // The step is over, done or failed.
  virtual void finish() = 0;
};

// A step reported for as long as this lives: begun here, finished on every way out.
class ReportedStep {
 public:
  ReportedStep(SessionReport* report, const std::string& step) : report_(report) {
    if (report_) report_->begin(step);
  }
  ~ReportedStep() {
    if (report_) report_->finish();
  }
  ReportedStep(const ReportedStep&) = delete;
  ReportedStep& operator=(const ReportedStep&) = delete;

 private:
  SessionReport* report_;
};

}  // namespace zeb::host

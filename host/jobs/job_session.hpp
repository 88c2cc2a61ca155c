// The module a caller keeps loaded across jobs, and where the jobs report. zeb-host makes one for
// the run of a command; a script keeps one for as long as it works, so that the module is loaded
// once and each job only resets the in-memory scene it works on.
//
// The module is loaded when a job first needs it: after the job has checked and read its files,
// so that their refusals come first and a refused job costs no loading. A caller that wants the
// module's own refusal at once calls session().
#pragma once

#include <memory>
#include <string>

#include "host/app/host_session.hpp"
#include "host/files/scene_file.hpp"
#include "host/jobs/job_report.hpp"

namespace zeb::host {

class JobSession {
 public:
  // Loads nothing yet. language: "en" or "ja", for the module's texts. report must outlive the
  // session.
  JobSession(std::string module_path, std::string language, JobReport& report);
  JobSession(const JobSession&) = delete;
  JobSession& operator=(const JobSession&) = delete;

  // The loaded session, reporting to report(); loads the module on the first call (throws
  // std::runtime_error naming the module and the reason, and again on the next call).
  HostSession& session();
  // The session made ready for a job on scene: its in-memory scene replaced by scene's cameras,
  // streams and active index, and the module's past lines and host calls let go, so that a
  // session kept for many jobs does not grow with them.
  HostSession& session_for(const SceneData& scene);
  bool loaded() const { return session_ != nullptr; }

  JobReport& report() { return report_; }
  const std::string& language() const { return language_; }

  // Complains on stderr when the module kept or over-released host references; nothing when the
  // module was never loaded.
  void check_references();

 private:
  std::string module_path_;
  std::string language_;
  JobReport& report_;
  std::unique_ptr<HostSession> session_;
};

}  // namespace zeb::host

/*
 * Keeps one HostSession, loaded on first use and reused across jobs, and resets its scene and logs
 * for each job.
 */
#include "host/jobs/job_session.hpp"

#include <utility>

#include "host/jobs/scene_jobs.hpp"

namespace zeb::host {

JobSession::JobSession(std::string module_path, std::string language, JobReport& report)
    : module_path_(std::move(module_path)), language_(std::move(language)), report_(report) {}

HostSession& JobSession::session() {
  // If the constructor throws, session_ stays null and the next call tries loading again.
  if (!session_) {
    session_ = std::make_unique<HostSession>(module_path_, language_);
    session_->set_report(&report_);
  }
  return *session_;
}

HostSession& JobSession::session_for(const SceneData& scene) {
  HostSession& host_session = session();
  MemoryHost& host = host_session.host();
  host.messages.clear();
  host.calls.clear();
  load_scene(scene, host.scene());
  return host_session;
}

void JobSession::check_references() {
  if (session_) session_->check_references();
}

}  // namespace zeb::host

/*
 * Answers directory-monitor calls with file names built from the requested path; both handlers
 * pass the shared gate first and return its status unchanged when it is not OK, before producing
 * any reply.
 */
#include "dir_monitor_service.hpp"

namespace orvik::boxsim {

DirMonitorImpl::DirMonitorImpl(CallGate& gate, int streamCount) : gate_(gate), streamCount_(streamCount) {}

grpc::Status DirMonitorImpl::FindNew(grpc::ServerContext* ctx, const sys::DirMonitorFindNewRequest* request,
                                     sys::DirMonitorFindNewResponse* reply) {
  if (auto st = gate_.enter(*ctx, "/cloud.orvik.apis.sys.DirMonitor/FindNew", *request); !st.ok()) return st;
  reply->add_files(request->path() + "/file-1");
  reply->set_token("1");
  return grpc::Status::OK;
}

grpc::Status DirMonitorImpl::FindNewStream(grpc::ServerContext* ctx, const sys::DirMonitorFindNewRequest* request,
                                           grpc::ServerWriter<sys::StreamDirMonitorFindNewResp>* writer) {
  if (auto st = gate_.enter(*ctx, "/cloud.orvik.apis.sys.DirMonitor/FindNewStream", *request); !st.ok()) return st;
  // Path "/a" with a count of 3 sends "/a/file-1" to "/a/file-3" with tokens "1" to "3"; a count
  // of 0 sends nothing and still ends OK.
  for (int i = 1; i <= streamCount_; ++i) {
    sys::StreamDirMonitorFindNewResp reply;
    reply.add_files(request->path() + "/file-" + std::to_string(i));
    reply.set_token(std::to_string(i));
    // A false Write means the stream is broken, so later messages could not arrive.
    if (!writer->Write(reply)) return grpc::Status(grpc::StatusCode::CANCELLED, "client went away");
  }
  return grpc::Status::OK;
}

}  // namespace orvik::boxsim

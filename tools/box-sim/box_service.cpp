/*
 * Answers the RPCs of a simulated box: queries return fixed sample facts together with the current
 * settings, and changes are kept in members. Each handler first hands the call to the shared gate,
 * which logs it and may delay or fail it, and returns the gate's status at once if that is not OK.
 * Only after that does it lock the mutex and touch state, so a refused call changes nothing and a
 * delayed one does not hold up the others.
 */
#include "box_service.hpp"

namespace orvik::boxsim {
namespace {

constexpr const char* kService = "/cloud.orvik.apis.common.BoxService/";

// The prefix already ends in a slash, so "QueryInfo" gives
// "/cloud.orvik.apis.common.BoxService/QueryInfo", the form that the gate splits to look up a
// fault.
std::string method(const char* name) { return std::string(kService) + name; }

// Builds one system disk in slot 1 and one data disk in slot 2, alike but for type, slot and
// serial, then a group over the data disk alone.
common::DisksInfo sampleDisks() {
  common::DisksInfo info;
  for (int slot = 1; slot <= 2; ++slot) {
    auto* disk = info.add_disks();
    disk->set_type(slot == 1 ? common::DiskInfo::System : common::DiskInfo::Data);
    disk->set_slot(slot);
    disk->set_model("SIM-SSD-1000");
    disk->set_serial("SIM000" + std::to_string(slot));
    disk->set_size(1'000'204'886'016);
    disk->set_temperature(35);
    disk->set_power_on_hours(1200);
    disk->set_health(common::DiskInfo::Normal);
    disk->set_btrfs_profile("single");
  }
  // Indices start at 0 but slots at 1, so disks(1) is slot 2, the data disk. The group holds a
  // copy taken once the loop has filled in every field; later edits to the disk entry would not
  // reach it.
  auto* group = info.add_groups();
  group->set_type(common::DiskGroup::Data);
  *group->add_disks() = info.disks(1);
  group->set_data_profile("single");
  group->set_metadata_profile("dup");
  // Equals the size of the group's single disk, so the two values have to change together. The
  // used size below is 50 MiB.
  group->set_total_size(1'000'204'886'016);
  group->set_used_size(52'428'800);
  group->set_mountpoint("/data");
  return info;
}

}  // namespace

BoxServiceImpl::BoxServiceImpl(CallGate& gate, bool powerLed)
    : gate_(gate), powerLed_(powerLed), disks_(sampleDisks()) {}

grpc::Status BoxServiceImpl::QueryInfo(grpc::ServerContext* ctx, const Empty* request, common::BoxInfo* reply) {
  if (auto st = gate_.enter(*ctx, method("QueryInfo"), *request); !st.ok()) return st;
  std::lock_guard lock(mu_);
  reply->set_udid("sim-0000-0001");
  reply->set_box_name("orvik-sim");
  reply->set_box_domain("orvik-sim.local");
  reply->set_display_name(displayName_);
  reply->set_power_led(powerLed_);
  reply->set_cpu_name("Simulated CPU");
  reply->set_cpu_cores(4);
  reply->set_cpu_threads(8);
  // The LL suffix matters: 8 << 30 is 8589934592, which does not fit a 32-bit int.
  reply->set_memory_total(8LL << 30);
  reply->set_memory_free(6LL << 30);
  return grpc::Status::OK;
}

grpc::Status BoxServiceImpl::ChangeDisplayName(grpc::ServerContext* ctx,
                                               const common::ChangeDisplayNameRequest* request, Empty*) {
  if (auto st = gate_.enter(*ctx, method("ChangeDisplayName"), *request); !st.ok()) return st;
  std::lock_guard lock(mu_);
  displayName_ = request->display_name();
  return grpc::Status::OK;
}

grpc::Status BoxServiceImpl::ChangePowerLed(grpc::ServerContext* ctx, const common::ChangePowerLedRequest* request,
                                            Empty*) {
  if (auto st = gate_.enter(*ctx, method("ChangePowerLed"), *request); !st.ok()) return st;
  std::lock_guard lock(mu_);
  powerLed_ = request->power_led();
  return grpc::Status::OK;
}

grpc::Status BoxServiceImpl::ChangeTimeZone(grpc::ServerContext* ctx, const common::ChangeTimeZoneRequest* request,
                                            Empty*) {
  if (auto st = gate_.enter(*ctx, method("ChangeTimeZone"), *request); !st.ok()) return st;
  std::lock_guard lock(mu_);
  timeZone_ = request->time_zone();
  return grpc::Status::OK;
}

grpc::Status BoxServiceImpl::GetTimeZone(grpc::ServerContext* ctx, const Empty* request,
                                         common::GetTimeZoneResponse* reply) {
  if (auto st = gate_.enter(*ctx, method("GetTimeZone"), *request); !st.ok()) return st;
  std::lock_guard lock(mu_);
  reply->set_time_zone(timeZone_);
  return grpc::Status::OK;
}

grpc::Status BoxServiceImpl::SetBootOption(grpc::ServerContext* ctx, const common::BootOption* request, Empty*) {
  if (auto st = gate_.enter(*ctx, method("SetBootOption"), *request); !st.ok()) return st;
  std::lock_guard lock(mu_);
  bootOption_ = request->type();
  return grpc::Status::OK;
}

grpc::Status BoxServiceImpl::Shutdown(grpc::ServerContext* ctx, const common::ShutdownRequest* request, Empty*) {
  if (auto st = gate_.enter(*ctx, method("Shutdown"), *request); !st.ok()) return st;
  std::lock_guard lock(mu_);
  // Appended rather than overwritten, so repeated requests are all kept in the order in which they
  // took the lock.
  shutdowns_.push_back(request->action());
  return grpc::Status::OK;
}

grpc::Status BoxServiceImpl::QueryDisksInfo(grpc::ServerContext* ctx, const Empty* request, common::DisksInfo* reply) {
  if (auto st = gate_.enter(*ctx, method("QueryDisksInfo"), *request); !st.ok()) return st;
  std::lock_guard lock(mu_);
  *reply = disks_;
  return grpc::Status::OK;
}

grpc::Status BoxServiceImpl::ChangeDataDisksPassword(grpc::ServerContext* ctx,
                                                     const common::ChangeDataDisksPasswordRequest* request,
                                                     common::ChangeDataDisksPasswordResponse* reply) {
  if (auto st = gate_.enter(*ctx, method("ChangeDataDisksPassword"), *request); !st.ok()) return st;
  std::lock_guard lock(mu_);
  // A wrong old password is an answer, not an RPC error: the status stays OK, ok is false and the
  // stored password is kept. Compare and replace share one lock, so a second caller is checked
  // against the first one's new password.
  reply->set_ok(request->old_password() == disksPassword_);
  if (reply->ok()) disksPassword_ = request->new_password();
  return grpc::Status::OK;
}

}  // namespace orvik::boxsim

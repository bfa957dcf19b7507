// Schema checks for the shared device-API files of package
// cloud.orvik.apis.common: users and permissions, access requirements,
// end devices, peripheral storage and file transfers. Peers on the appliance
// decode these messages by number and type, and read access requirements from
// the descriptors, so the tables below pin names, numbers, labels, method
// order and option values exactly.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/end_device.pb.h"
#include "common/filetrans.pb.h"
#include "common/peripheral_device.pb.h"
#include "common/security_context.pb.h"
#include "common/users.pb.h"
#include "wire_hex.hpp"

namespace {

namespace pb = google::protobuf;
namespace oc = cloud::orvik::apis::common;
using orvik::prototest::Hex;
using orvik::prototest::Unhex;

// Renders the protobuf descriptors linked into the test as short text signatures and compares them
// with the table in Files(), then encodes and decodes messages to check the bytes themselves.
// Files() also drives the tests that walk all methods or all messages, so a new schema file is
// covered by them once it has a row there. The helpers only read the descriptor pool and the tests
// share no state they change, so they can run in any order.
constexpr const char* kPackage = "cloud.orvik.apis.common";

// The generated pool holds the descriptors of the .pb.cc files linked into this binary. A schema
// file that is not linked in cannot be found here, whatever is on disk.
const pb::DescriptorPool& Pool() { return *pb::DescriptorPool::generated_pool(); }

// Full name without our package prefix, so tables stay readable.
std::string Short(const std::string& full) {
  // The dot belongs to the prefix, so only whole package names are cut.
  // `cloud.orvik.apis.common.FileLocation.FileLocationType` becomes
  // `FileLocation.FileLocationType`, while `google.protobuf.Empty` stays as it is.
  const std::string prefix = std::string(kPackage) + ".";
  // rfind with position 0 can match only at the start, so this is a starts-with test that does not
  // search the rest of the name.
  return full.rfind(prefix, 0) == 0 ? full.substr(prefix.size()) : full;
}

// message_type() and enum_type() are null for fields of another kind, so a scalar falls through to
// type_name(), which gives the .proto keyword such as `string` or `uint64`. Works for extensions
// too, which are also FieldDescriptors.
std::string TypeOf(const pb::FieldDescriptor* f) {
  if (f->message_type() != nullptr) return Short(f->message_type()->full_name());
  if (f->enum_type() != nullptr) return Short(f->enum_type()->full_name());
  return f->type_name();
}

// One field in .proto-like form, e.g. "optional bool is_wifi = 13".
std::string FieldSig(const pb::FieldDescriptor* f) {
  std::string label;
  // Maps are asked about first because a map field is also repeated and would otherwise be
  // labelled as such.
  if (f->is_map()) {
    label = "map ";
  } else if (f->is_repeated()) {
    label = "repeated ";
  } else if (f->has_optional_keyword()) {
    label = "optional ";
  } else if (f->real_containing_oneof() != nullptr) {
    // Protobuf puts a proto3 `optional` field into a synthetic oneof of its own.
    // real_containing_oneof() leaves those out, so only a oneof written in the schema gets this
    // label, as in `oneof target: string uuid = 1`.
    label = "oneof " + f->real_containing_oneof()->name() + ": ";
  }
  std::string sig = label + TypeOf(f) + " " + f->name() + " = " + std::to_string(f->number());
  // No row of the table has this suffix, so marking a field deprecated makes the file test fail
  // until its row says so.
  if (f->options().deprecated()) sig += " [deprecated = true]";
  return sig;
}

// Fields come in declaration order, not by number, so moving a field in the .proto changes the
// signature even though the bytes stay the same. A message without fields gives an empty string,
// as the row of PermissionStatus expects.
std::string MessageSig(const pb::Descriptor* m) {
  std::string sig;
  for (int i = 0; i < m->field_count(); ++i) {
    if (!sig.empty()) sig += "; ";
    sig += FieldSig(m->field(i));
  }
  for (int i = 0; i < m->reserved_range_count(); ++i) {
    if (!sig.empty()) sig += "; ";
    const auto* r = m->reserved_range(i);
    // The descriptor stores the end of a range as exclusive. `reserved 5 to 7` is held as 5 and 8
    // and printed as `5..7`; a single reserved 5 prints as `5..5`.
    sig += "reserved " + std::to_string(r->start) + ".." + std::to_string(r->end - 1);
  }
  return sig;
}

// Values keep their declaration order and print their numbers, so gaps stay visible: MsgAction
// goes from Add=0 to Update=2. A second name for the same number would show up as an entry of its
// own.
std::string EnumSig(const pb::EnumDescriptor* e) {
  std::string sig;
  for (int i = 0; i < e->value_count(); ++i) {
    if (!sig.empty()) sig += " ";
    sig += e->value(i)->name() + "=" + std::to_string(e->value(i)->number());
  }
  return sig;
}

// Streaming is part of the signature since it changes how a method is called. A server-streaming
// method reads `QueryQueue(TaskQueueQueryReq) returns (stream Task)`.
std::string MethodSig(const pb::MethodDescriptor* m) {
  return m->name() + "(" + std::string(m->client_streaming() ? "stream " : "") + Short(m->input_type()->full_name()) +
         ") returns (" + (m->server_streaming() ? "stream " : "") + Short(m->output_type()->full_name()) + ")";
}

// Messages in declaration order, nested ones after their parent.
void WalkMessages(const pb::Descriptor* m, std::vector<const pb::Descriptor*>& out) {
  // Adding the parent before the recursion gives the order the table is written in. The entry type
  // that protobuf generates for a map field is a nested message too, so a map would add a row of
  // its own.
  out.push_back(m);
  for (int i = 0; i < m->nested_type_count(); ++i) WalkMessages(m->nested_type(i), out);
}

std::vector<const pb::Descriptor*> MessagesOf(const pb::FileDescriptor* file) {
  std::vector<const pb::Descriptor*> out;
  for (int i = 0; i < file->message_type_count(); ++i) WalkMessages(file->message_type(i), out);
  return out;
}

// Top-level enums come first and nested ones after them, whatever their place in the .proto. That
// is why `FileLocation.FileLocationType` is the last enum in the row of filetrans.proto.
std::vector<const pb::EnumDescriptor*> EnumsOf(const pb::FileDescriptor* file) {
  std::vector<const pb::EnumDescriptor*> out;
  for (int i = 0; i < file->enum_type_count(); ++i) out.push_back(file->enum_type(i));
  for (const auto* m : MessagesOf(file))
    for (int i = 0; i < m->enum_type_count(); ++i) out.push_back(m->enum_type(i));
  return out;
}

using Sigs = std::vector<std::pair<std::string, std::string>>;  // name, signature

// Imports, enums, messages and the methods within a service are compared in order. Services sit in
// a map, so their order within a file is not pinned, only their names and methods.
struct FileSpec {
  std::string path;
  std::vector<std::string> imports;
  Sigs enums;
  Sigs messages;
  std::map<std::string, std::vector<std::string>> services;  // name -> methods
};

// Built on first use and kept for the whole run, so callers may hold references into it. Spellings
// such as ChangeRoleReqeust, unique_deivce_id and StartQuque must match the schema letter by
// letter; tidying one here makes the comparison fail.
const std::vector<FileSpec>& Files() {
  // An empty list is a claim too: end_device.proto must declare no enum at all. Likewise an empty
  // signature says that the message has no fields, not that its fields are unchecked.
  static const std::vector<FileSpec> files = {
      {"common/security_context.proto",
       {"google/protobuf/descriptor.proto"},
       {{"Permission",
         "USER_DOCUMENT=0 INSTALL_PACKAGE=1 ACCESS_REMOVEABLE_STOREAGE=2 ACCESS_ENDDEVICE=1000 "
         "ENDDEVICE_CLIPBOARD=1001 ENDDEVICE_NETWORK_INFO=1002 ENDDEVICE_PHOTOLIBRARY=1003"},
        {"UserClass", "ANY_USER=0 NORMAL_USER=1 ADMIN_USER=2 TARGET_USER=3"},
        {"SecurityContextMetaKey", "META_KEY_X_QIVAPI_APPID=0 META_KEY_X_QIVAPI_REALUID=1 META_KEY_X_QIVAPI_UID=2"}},
       {{"SecurityContext", "string appid = 1; string real_uid = 2; string uid = 3"},
        {"SecurityContextRequire",
         "repeated Permission require_permissions = 1; UserClass require_user_class = 2; "
         "bool require_from_backend = 3; bool disable_behalf_of_uid = 4"},
        {"PermissionDesc", "string reason = 1; repeated Permission permissions = 2"},
        {"PermissionToken", "string token = 1"},
        {"PermissionStatus", ""},
        {"HasPermissionRequest", "Permission perm = 1"}},
       {{"PermissionManager",
         {"Request(PermissionDesc) returns (PermissionToken)",
          "Has(HasPermissionRequest) returns (PermissionStatus)"}}}},
      {"common/users.proto",
       {"google/protobuf/empty.proto", "common/security_context.proto"},
       {{"Role", "ROLE_NORMAL=0 ROLE_ADMIN=1"}},
       {{"UserID", "string uid = 1"},
        {"CheckPasswordRequest", "string uid = 1; string password = 2"},
        {"UserInfo",
         "string uid = 1; string nickname = 2; string avatar = 3; Role role = 4; "
         "repeated string phone_number = 5; bool has_app_install_permission = 6"},
        {"ListUIDsRequest", ""},
        {"ListUIDsReply", "repeated string uids = 1"},
        {"ChangeRoleReqeust", "string uid = 1; Role role = 2"},
        {"ResetPasswordRequest", "string uid = 1; string old_password = 2; string new_password = 3"},
        {"DeleteUserRequest", "string uid = 1; bool clear_user_data = 2"},
        {"CreateUserRequest", "string uid = 1; string password = 2; Role role = 3"},
        {"UpdateUserInfoRequest",
         "string uid = 1; string nickname = 2; string avatar = 3; repeated string phone_number = 4"},
        {"ForceResetPasswordRequest", "string uid = 1; string new_password = 2"}},
       {{"UserManager",
         {"ListUIDs(ListUIDsRequest) returns (ListUIDsReply)", "QueryUserInfo(UserID) returns (UserInfo)",
          "UpdateUserInfo(UpdateUserInfoRequest) returns (google.protobuf.Empty)",
          "ChangeRole(ChangeRoleReqeust) returns (google.protobuf.Empty)",
          "ResetPassword(ResetPasswordRequest) returns (google.protobuf.Empty)",
          "DeleteUser(DeleteUserRequest) returns (google.protobuf.Empty)",
          "CreateUser(CreateUserRequest) returns (google.protobuf.Empty)",
          "ForceResetPassword(ForceResetPasswordRequest) returns (google.protobuf.Empty)",
          "CheckPassword(CheckPasswordRequest) returns (google.protobuf.Empty)"}}}},
      {"common/end_device.proto",
       {"google/protobuf/empty.proto", "google/protobuf/timestamp.proto", "common/security_context.proto"},
       {},
       {{"EndDevice",
         "string avoid_use_this_peer_id = 1; bool is_online = 2; string device_api_url = 3; "
         "string unique_deivce_id = 4; string model = 5; string name = 6; "
         "google.protobuf.Timestamp binding_time = 7; bool is_mobile = 8; bool is_tv = 9; "
         "google.protobuf.Timestamp login_time = 10; string lang = 11; string time_zone = 12; "
         "optional bool is_wifi = 13"},
        {"ListEndDeviceRequest", "string uid = 1"},
        {"ListEndDeviceReply", "repeated EndDevice devices = 1"},
        {"RemoveEndDeviceRequest", "string uid = 1; string unique_deivce_id = 2"}},
       {{"EndDeviceService",
         {"ListEndDevices(ListEndDeviceRequest) returns (ListEndDeviceReply)",
          "RemoveEndDevice(RemoveEndDeviceRequest) returns (google.protobuf.Empty)"}}}},
      {"common/peripheral_device.proto",
       {"common/security_context.proto", "google/protobuf/empty.proto"},
       {{"FsType", "SAMBA=0 NFS=1 WEBDAV=2"}},
       {{"MountArchiveRequest", "string src_path = 1; string mountpoint = 2"},
        {"ListFilesystemsReply", "repeated Filesystem umounted = 1; repeated Filesystem mounted = 2"},
        {"Filesystem",
         "string source = 1; string fstype = 2; string name = 3; uint64 size = 4; "
         "optional string uuid = 5; optional string mountpoint = 6; optional bool ro = 7; "
         "optional uint64 usedSize = 8"},
        {"ListRemoteFilesystemReply", "repeated RemoteFilesystem fs = 1"},
        {"RemoteFilesystem",
         "string source = 1; FsType fstype = 2; string name = 3; string size = 4; "
         "string path = 5; string mountpoint = 6; bool connected = 7"},
        {"MountDiskRequest", "string uuid = 1; string source = 2"},
        {"MountRemoteDiskRequest",
         "string host = 1; string path = 2; FsType fstype = 3; string mountpoint = 4; "
         "string port = 5; string options = 6; string username = 7; string password = 8"},
        {"MountRemoteDiskResp", "bool success = 1; repeated string key = 2; string msg = 3"},
        {"UmountFilesystemRequest", "oneof target: string uuid = 1; oneof target: string mountpoint = 2"},
        {"PowerOffDiskRequest", "string source = 1"}},
       {{"PeripheralDeviceService",
         {"DeviceChanged(google.protobuf.Empty) returns (stream google.protobuf.Empty)",
          "ListFilesystems(google.protobuf.Empty) returns (ListFilesystemsReply)",
          "ListRemoteFilesystems(google.protobuf.Empty) returns (ListRemoteFilesystemReply)",
          "MountDisk(MountDiskRequest) returns (google.protobuf.Empty)",
          "MountRemoteDisk(MountRemoteDiskRequest) returns (MountRemoteDiskResp)",
          "UmountFilesystem(UmountFilesystemRequest) returns (google.protobuf.Empty)",
          "MountArchive(MountArchiveRequest) returns (stream google.protobuf.Empty)",
          "PowerOffDisk(PowerOffDiskRequest) returns (google.protobuf.Empty)"}}}},
      {"common/filetrans.proto",
       {"google/protobuf/empty.proto", "google/protobuf/timestamp.proto"},
       {{"TaskStatus", "Pending=0 Transmitting=1 Paused=2 Finished=3 Failed=4 Removed=5 All=6"},
        {"QueueStatus", "Running=0 Suspend=1"},
        {"Order", "ASC=0 DESC=1"},
        {"MsgAction", "Add=0 Update=2 Cancel=3 UpdateAll=4 CancelAll=5 StartAll=6 PauseAll=7 NoAction=100"},
        {"FileLocation.FileLocationType", "Url=0 Local=2"}},
       {{"FileLocation", "FileLocation.FileLocationType location_type = 1; string value = 2"},
        {"MetaInfo", "string meta_info = 1"},
        {"TaskCreateRequest",
         "FileLocation src = 1; FileLocation dst = 2; string name = 3; TaskQueueID queue_id = 4; "
         "optional TaskStatus status = 5; optional MetaInfo meta_info = 6; "
         "optional string uid = 7; optional string uid_src = 8"},
        {"TaskCreateRequests", "repeated TaskCreateRequest Requests = 1"},
        {"TaskID", "string id = 1"},
        {"TransmitInfo", "int64 total = 1; int64 transmitted = 2; int64 speed = 3"},
        {"Task",
         "TaskID id = 1; FileLocation src = 2; FileLocation dst = 3; string file_name = 4; "
         "string mime_type = 5; TaskStatus status = 6; optional int64 size = 7; "
         "optional TransmitInfo info = 8; optional google.protobuf.Timestamp created_at = 9; "
         "optional google.protobuf.Timestamp updated_at = 10; optional MetaInfo meta_info = 11"},
        {"TaskQueueConfig", "int64 max_parallel = 1; int64 max_rate_per_file = 2; int64 max_rate = 3"},
        {"TaskQueueID", "string id = 1; optional string uid = 2"},
        {"TaskQueueConfigReq", "TaskQueueID id = 1; TaskQueueConfig config = 2"},
        {"TaskQueue", "TaskQueueID id = 1; QueueStatus status = 2; repeated Task tasks = 3"},
        {"FileTaskQueueResp", "TaskQueueID id = 1; QueueStatus status = 2; repeated Task tasks = 3"},
        {"TaskQueueQueryReq", "TaskQueueID id = 1; repeated TaskStatus status = 2; optional Order order = 3"},
        {"TaskQueueStatisticsReq", "repeated TaskQueueID id = 1"},
        {"TaskQueueStatistics",
         "int64 pending = 1; int64 transmitting = 2; int64 paused = 3; int64 finished = 4; "
         "int64 failed = 5"},
        {"TaskQueueStatisticsResp", "repeated TaskQueueStatistics statistics = 1"},
        {"QueueMessageResp",
         "TaskID id = 1; Task task = 2; MsgAction action = 3; TaskStatus status = 4; "
         "optional string error_message = 5"},
        {"MiniMessageResp",
         "TaskID id = 1; MsgAction action = 2; TaskStatus status = 3; TransmitInfo info = 4; "
         "optional Task task = 5; optional string error_message = 6"},
        {"TaskQueueListResp", "repeated TaskQueueID ids = 1"},
        {"TaskFolderReq", "TaskQueueID id = 1; string src = 2; string dst = 3"}},
       {{"FileTransferService",
         {"CreateQueue(TaskQueueID) returns (FileTaskQueueResp)",
          "ListQueue(google.protobuf.Empty) returns (TaskQueueListResp)",
          "QueryQueue(TaskQueueQueryReq) returns (stream Task)",
          "QueryQueueStatistics(TaskQueueStatisticsReq) returns (TaskQueueStatisticsResp)",
          "QueryQueueStatistic(TaskQueueID) returns (stream TaskQueueStatistics)",
          "ClearQueue(TaskQueueQueryReq) returns (google.protobuf.Empty)",
          "ConfigQueue(TaskQueueConfigReq) returns (google.protobuf.Empty)",
          "PauseQueue(TaskQueueID) returns (google.protobuf.Empty)",
          "StartQuque(TaskQueueID) returns (google.protobuf.Empty)",
          "QueryQueueMessage(TaskQueueQueryReq) returns (stream QueueMessageResp)",
          "CreateTask(TaskCreateRequest) returns (Task)", "CreateTasks(TaskCreateRequests) returns (stream Task)",
          "QueryTask(TaskID) returns (stream Task)", "ResumeTask(TaskID) returns (google.protobuf.Empty)",
          "PauseTask(TaskID) returns (google.protobuf.Empty)", "DeleteTask(TaskID) returns (google.protobuf.Empty)",
          "SubscribeQueueMsg(TaskQueueID) returns (stream MiniMessageResp)",
          "CreateTaskUploadFolder(TaskFolderReq) returns (google.protobuf.Empty)",
          "CreateTaskDownloadFolder(TaskFolderReq) returns (google.protobuf.Empty)"}}}},
  };
  return files;
}

// A missing file is recorded as a failure but does not end the test, because EXPECT does not
// return. The caller gets null and has to check for it.
const pb::FileDescriptor* FileOrFail(const std::string& path) {
  const auto* file = Pool().FindFileByName(path);
  EXPECT_NE(file, nullptr) << path << " is not registered";
  return file;
}

// Every message of our files, across files.
std::vector<const pb::Descriptor*> AllMessages() {
  // A file the pool does not know is skipped here without a failure.
  // FilesDeclareExactlyTheTabledTypesInOrder is the test that reports it, so the tests using this
  // list can pass on the files that remain.
  std::vector<const pb::Descriptor*> out;
  for (const auto& spec : Files())
    if (const auto* file = Pool().FindFileByName(spec.path))
      for (const auto* m : MessagesOf(file)) out.push_back(m);
  return out;
}

TEST(CommonSchema, FilesDeclareExactlyTheTabledTypesInOrder) {
  for (const auto& spec : Files()) {
    SCOPED_TRACE(spec.path);
    const auto* file = FileOrFail(spec.path);
    // Goes on with the next file, so one that is missing does not hide differences in the others.
    if (file == nullptr) continue;
    EXPECT_EQ(file->package(), kPackage);
    EXPECT_EQ(file->syntax(), pb::FileDescriptor::SYNTAX_PROTO3);
    // No java/go package or other file options: nothing but the package names the code.
    EXPECT_EQ(file->options().ByteSizeLong(), 0u) << file->options().DebugString();

    std::vector<std::string> imports;
    // dependency(i) follows the order of the import statements, so reordering imports in a .proto
    // shows up as a difference.
    for (int i = 0; i < file->dependency_count(); ++i) imports.push_back(file->dependency(i)->name());
    EXPECT_EQ(imports, spec.imports);
    EXPECT_EQ(file->public_dependency_count(), 0);
    // The two extensions are `scontext` and `target_uid_field`, checked one by one in
    // OptionExtensionsHaveTheirNumbersAndTypes. The other files must declare none at top level.
    EXPECT_EQ(file->extension_count(), spec.path == "common/security_context.proto" ? 2 : 0);

    Sigs enums;
    for (const auto* e : EnumsOf(file)) {
      enums.emplace_back(Short(e->full_name()), EnumSig(e));
      EXPECT_EQ(e->options().ByteSizeLong(), 0u) << e->full_name();
      // EnumSig prints values only, so a reserved range would not show in the table and is ruled
      // out here.
      EXPECT_EQ(e->reserved_range_count(), 0) << e->full_name();
    }
    EXPECT_EQ(enums, spec.enums);

    Sigs messages;
    for (const auto* m : MessagesOf(file)) {
      messages.emplace_back(Short(m->full_name()), MessageSig(m));
      // Extension ranges are missing from MessageSig as well, so they need this check of their
      // own.
      EXPECT_EQ(m->extension_range_count(), 0) << m->full_name();
      for (int i = 0; i < m->field_count(); ++i) {
        // Field options beyond a deprecation mark would change packing or
        // presence behind the table's back.
        pb::FieldOptions opts = m->field(i)->options();
        // Done on a copy because the descriptor's options are const. The deprecation mark may go
        // since FieldSig has already put it into the signature; what is left must encode to
        // nothing.
        opts.clear_deprecated();
        EXPECT_EQ(opts.ByteSizeLong(), 0u) << m->field(i)->full_name();
      }
    }
    EXPECT_EQ(messages, spec.messages);

    std::map<std::string, std::vector<std::string>> services;
    for (int i = 0; i < file->service_count(); ++i) {
      const auto* s = file->service(i);
      // Taking the reference creates the map entry even if the service has no methods, so an empty
      // service still appears in the comparison.
      auto& methods = services[s->name()];
      for (int j = 0; j < s->method_count(); ++j) methods.push_back(MethodSig(s->method(j)));
    }
    EXPECT_EQ(services, spec.services);
  }
}

// Callers look services and types up by full name only; the generated pool
// must know them without any code referencing the generated classes.
TEST(CommonSchema, TypesAndMethodsResolveByFullName) {
  const std::vector<std::string> services = {
      "cloud.orvik.apis.common.PermissionManager", "cloud.orvik.apis.common.UserManager",
      "cloud.orvik.apis.common.EndDeviceService", "cloud.orvik.apis.common.PeripheralDeviceService",
      "cloud.orvik.apis.common.FileTransferService"};
  for (const auto& name : services) EXPECT_NE(Pool().FindServiceByName(name), nullptr) << name;

  // Only a sample, because the signature table covers every type. It includes names with unusual
  // spelling and messages from four of the five files.
  const std::vector<std::string> messages = {"cloud.orvik.apis.common.SecurityContextRequire",
                                             "cloud.orvik.apis.common.ChangeRoleReqeust",
                                             "cloud.orvik.apis.common.EndDevice",
                                             "cloud.orvik.apis.common.UmountFilesystemRequest",
                                             "cloud.orvik.apis.common.TaskCreateRequests",
                                             "cloud.orvik.apis.common.MiniMessageResp"};
  for (const auto& name : messages) EXPECT_NE(Pool().FindMessageTypeByName(name), nullptr) << name;

  const std::vector<std::string> enums = {"cloud.orvik.apis.common.Permission", "cloud.orvik.apis.common.FsType",
                                          "cloud.orvik.apis.common.FileLocation.FileLocationType"};
  for (const auto& name : enums) EXPECT_NE(Pool().FindEnumTypeByName(name), nullptr) << name;
  // Nested, not top-level.
  EXPECT_EQ(Pool().FindEnumTypeByName("cloud.orvik.apis.common.FileLocationType"), nullptr);

  const std::vector<std::string> methods = {"cloud.orvik.apis.common.UserManager.ChangeRole",
                                            "cloud.orvik.apis.common.PeripheralDeviceService.MountArchive",
                                            "cloud.orvik.apis.common.FileTransferService.StartQuque"};
  for (const auto& name : methods) EXPECT_NE(Pool().FindMethodByName(name), nullptr) << name;
  // The method exists only as StartQuque. Renaming it to the usual spelling, or adding that
  // spelling beside it, fails here as well as in the table.
  EXPECT_EQ(Pool().FindMethodByName("cloud.orvik.apis.common.FileTransferService.StartQueue"), nullptr);
}

TEST(CommonSchema, OptionExtensionsHaveTheirNumbersAndTypes) {
  struct Case {
    const char* name;
    int number;
    const char* extendee;
    const char* type;
  };
  // The extended type decides where an option may be written: `scontext` on methods,
  // `target_uid_field` on messages. Its number is what stands in the encoded options, so a changed
  // number would make readers of older descriptors miss the option.
  const Case cases[] = {
      {"cloud.orvik.apis.common.scontext", 70000, "google.protobuf.MethodOptions", "SecurityContextRequire"},
      {"cloud.orvik.apis.common.target_uid_field", 70001, "google.protobuf.MessageOptions", "int32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto* ext = Pool().FindExtensionByName(c.name);
    // Fatal, because the next lines use the pointer. The cases after a missing extension are then
    // not run.
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->number(), c.number);
    // For an extension, containing_type() is the message being extended, not the scope in which
    // the extension was declared.
    EXPECT_EQ(ext->containing_type()->full_name(), c.extendee);
    EXPECT_EQ(TypeOf(ext), c.type);
    EXPECT_FALSE(ext->is_repeated());
    // Declared `optional`; extensions are tracked by HasExtension either way.
    EXPECT_TRUE(ext->has_optional_keyword());
  }
  // The loop above checks the pool; this checks the generated C++ identifiers, which the tests
  // below pass to HasExtension and GetExtension. Both have to speak of the same option.
  EXPECT_EQ(oc::scontext.number(), 70000);
  EXPECT_EQ(oc::target_uid_field.number(), 70001);
}

TEST(CommonSchema, AccessRequirementsSitOnExactlyTheListedMethods) {
  // The expected value of one `scontext` option. The two `require_from_backend` and
  // `disable_behalf_of_uid` flags have no place here because the test wants them false on every
  // listed method.
  struct Requirement {
    std::vector<oc::Permission> permissions;
    oc::UserClass user_class;
  };
  const auto cls = [](oc::UserClass c) { return Requirement{{}, c}; };
  // ANY_USER is 0 and the field has no presence, so a requirement made here encodes its permission
  // only.
  const auto perm = [](oc::Permission p) { return Requirement{{p}, oc::ANY_USER}; };
  // A method not listed must carry no option at all, so this map also pins which methods are open
  // to callers without a stated requirement, ListEndDevices among them. Keys are the service and
  // method names without the package.
  const std::map<std::string, Requirement> listed = {
      {"UserManager.ListUIDs", cls(oc::NORMAL_USER)},
      {"UserManager.QueryUserInfo", cls(oc::NORMAL_USER)},
      {"UserManager.UpdateUserInfo", cls(oc::TARGET_USER)},
      {"UserManager.ResetPassword", cls(oc::TARGET_USER)},
      {"UserManager.CheckPassword", cls(oc::TARGET_USER)},
      {"UserManager.ChangeRole", cls(oc::ADMIN_USER)},
      {"UserManager.DeleteUser", cls(oc::ADMIN_USER)},
      {"UserManager.CreateUser", cls(oc::ADMIN_USER)},
      {"UserManager.ForceResetPassword", cls(oc::ADMIN_USER)},
      {"EndDeviceService.RemoveEndDevice", cls(oc::TARGET_USER)},
      // USER_DOCUMENT is 0: the list must still hold one entry, not be empty.
      {"PeripheralDeviceService.MountDisk", perm(oc::USER_DOCUMENT)},
  };

  // Collects the rows that met a real method. The loop visits only methods that exist, so a row
  // for a renamed or removed method would otherwise go unnoticed.
  std::set<std::string> seen;
  for (const auto& spec : Files()) {
    for (const auto& [service_name, unused] : spec.services) {
      const auto* service = Pool().FindServiceByName(std::string(kPackage) + "." + service_name);
      ASSERT_NE(service, nullptr) << service_name;
      for (int i = 0; i < service->method_count(); ++i) {
        const auto* method = service->method(i);
        const std::string key = service_name + "." + method->name();
        SCOPED_TRACE(key);
        const auto& opts = method->options();
        const auto it = listed.find(key);
        if (it == listed.end()) {
          EXPECT_FALSE(opts.HasExtension(oc::scontext));
          // Wider than the line above: a size of 0 also rules out standard options such as a
          // deprecation mark, and options this binary does not know, which are kept as unknown
          // fields and counted.
          EXPECT_EQ(opts.ByteSizeLong(), 0u) << opts.DebugString();
          continue;
        }
        seen.insert(key);
        ASSERT_TRUE(opts.HasExtension(oc::scontext));
        const oc::SecurityContextRequire& got = opts.GetExtension(oc::scontext);
        // Generated code stores a repeated enum as plain ints, so both sides are turned into int
        // vectors to be compared.
        const std::vector<int> got_perms(got.require_permissions().begin(), got.require_permissions().end());
        EXPECT_EQ(got_perms, std::vector<int>(it->second.permissions.begin(), it->second.permissions.end()));
        EXPECT_EQ(got.require_user_class(), it->second.user_class);
        EXPECT_FALSE(got.require_from_backend());
        EXPECT_FALSE(got.disable_behalf_of_uid());
        // Exactly one field set, nothing unknown: compare the encoded form.
        oc::SecurityContextRequire want;
        for (auto p : it->second.permissions) want.add_require_permissions(p);
        // Setting ANY_USER writes no bytes, as it is the default. For ChangeRole the class is
        // ADMIN_USER, which is 2 in field 2, and the whole requirement encodes as `10 02`.
        want.set_require_user_class(it->second.user_class);
        EXPECT_EQ(Hex(got.SerializeAsString()), Hex(want.SerializeAsString()));
        // The requirement is the method's only option.
        pb::MethodOptions rest = opts;
        // Clears a copy, since the option must remain in the descriptor for the lookups that
        // follow.
        rest.ClearExtension(oc::scontext);
        EXPECT_EQ(rest.ByteSizeLong(), 0u) << rest.DebugString();
      }
    }
  }
  // The other direction of the comparison: every row must have been matched by a method.
  for (const auto& [key, unused] : listed) EXPECT_TRUE(seen.count(key)) << key << " not found";

  // A requirement carrying only permissions reads its class as ANY_USER.
  const auto& mount = Pool()
                          .FindMethodByName("cloud.orvik.apis.common.PeripheralDeviceService.MountDisk")
                          ->options()
                          .GetExtension(oc::scontext);
  // 0a is field 1 with a length, 01 the length, 00 the one permission. Had the list been empty,
  // nothing would be sent, and a reader could not tell this method from one without a permission.
  EXPECT_EQ(Hex(mount.SerializeAsString()), "0a 01 00");
  EXPECT_EQ(mount.require_user_class(), oc::ANY_USER);
}

TEST(CommonSchema, TargetUidFieldOnlyOnUserID) {
  for (const auto* m : AllMessages()) {
    SCOPED_TRACE(m->full_name());
    const auto& opts = m->options();
    // Other messages have a `uid` field too, CheckPasswordRequest for one, but must not carry the
    // option. Adding it to one of them fails in the else branch.
    if (m->full_name() == "cloud.orvik.apis.common.UserID") {
      ASSERT_TRUE(opts.HasExtension(oc::target_uid_field));
      // The option holds a field number, not a name. Renumbering `uid` in UserID therefore means
      // changing the option with it, which the checks below enforce.
      const int number = opts.GetExtension(oc::target_uid_field);
      EXPECT_EQ(number, 1);
      // The option must name the field that really holds the uid.
      ASSERT_NE(m->FindFieldByNumber(number), nullptr);
      EXPECT_EQ(m->FindFieldByNumber(number)->name(), "uid");
      pb::MessageOptions rest = opts;
      rest.ClearExtension(oc::target_uid_field);
      EXPECT_EQ(rest.ByteSizeLong(), 0u);
    } else {
      EXPECT_FALSE(opts.HasExtension(oc::target_uid_field));
      EXPECT_EQ(opts.ByteSizeLong(), 0u) << opts.DebugString();
    }
  }
}

// One message and its exact encoding. `hex` is written as Hex prints it, in lower-case pairs with
// a space between, and is empty for a message that encodes to no bytes.
struct WireCase {
  const char* what;
  std::function<std::unique_ptr<pb::Message>()> build;
  const char* hex;
};

// Hides the message type behind pb::Message so that rows of different types fit in one array. M
// has to be named at the call: it cannot be deduced from a lambda, and it fixes what `auto&` means
// inside.
template <typename M>
std::function<std::unique_ptr<pb::Message>()> Make(std::function<void(M&)> fill) {
  // `fill` is captured by value because the returned function is called later, when the parameter
  // of Make is gone.
  return [fill] {
    auto m = std::make_unique<M>();
    fill(*m);
    return std::unique_ptr<pb::Message>(std::move(m));
  };
}

TEST(CommonSchema, WireEncodingsAreExact) {
  // Each field starts with a tag, its number times 8 plus the wire type: 0 for a varint, 2 for
  // data with a length. In `08 eb 07` the tag 08 is field 1 as a varint, and eb 07 gives 0x6b + 7
  // * 128 = 1003, ENDDEVICE_PHOTOLIBRARY.
  const WireCase cases[] = {
      {"field-less request", Make<oc::ListUIDsRequest>([](auto&) {}), ""},
      {"field-less reply", Make<oc::PermissionStatus>([](auto&) {}), ""},
      {"USER_DOCUMENT is the default", Make<oc::HasPermissionRequest>([](auto& m) { m.set_perm(oc::USER_DOCUMENT); }),
       ""},
      {"end-device permission", Make<oc::HasPermissionRequest>([](auto& m) { m.set_perm(oc::ENDDEVICE_PHOTOLIBRARY); }),
       "08 eb 07"},
      {"permissions are packed", Make<oc::SecurityContextRequire>([](auto& m) {
         // Packed means one tag and one length for the whole list: 3 bytes, 01 for INSTALL_PACKAGE
         // and e9 07 for 1001. Unpacked, each value would have its own 08 tag.
         m.add_require_permissions(oc::INSTALL_PACKAGE);
         m.add_require_permissions(oc::ENDDEVICE_CLIPBOARD);
       }),
       "0a 03 01 e9 07"},
      {"phone numbers are a string list", Make<oc::UserInfo>([](auto& m) {
         // Strings cannot be packed, so the tag 2a appears once per number. The role is set last
         // but comes first, as it is field 4 and the phone numbers are field 5.
         m.add_phone_number("1");
         m.add_phone_number("2");
         m.set_role(oc::ROLE_ADMIN);
       }),
       "20 01 2a 01 31 2a 01 32"},
      {"misspelt role request", Make<oc::ChangeRoleReqeust>([](auto& m) {
         m.set_uid("u");
         m.set_role(oc::ROLE_ADMIN);
       }),
       "0a 01 75 10 01"},
      {"end device, nothing set", Make<oc::EndDevice>([](auto&) {}), ""},
      {"is_wifi false is still sent", Make<oc::EndDevice>([](auto& m) { m.set_is_wifi(false); }), "68 00"},
      {"unique_deivce_id is field 4", Make<oc::EndDevice>([](auto& m) {
         // 22 is field 4 with a length. The login time is field 10, so its tag is 10 * 8 + 2 =
         // 0x52, followed by a two-byte Timestamp that holds only its seconds.
         m.set_unique_deivce_id("d");
         m.mutable_login_time()->set_seconds(1);
       }),
       "22 01 64 52 02 08 01"},
      {"remove names device in field 2", Make<oc::RemoveEndDeviceRequest>([](auto& m) {
         m.set_uid("u");
         m.set_unique_deivce_id("d");
       }),
       "0a 01 75 12 01 64"},
      {"empty filesystem lists", Make<oc::ListFilesystemsReply>([](auto&) {}), ""},
      {"ro false and usedSize 0 are present", Make<oc::Filesystem>([](auto& m) {
         // Both fields are `optional`, so a value set to its default is sent: 38 00 for field 7
         // and 40 00 for field 8. Without the keyword, both would vanish and read as never set.
         m.set_ro(false);
         m.set_usedsize(0);
       }),
       "38 00 40 00"},
      {"size and usedSize are uint64", Make<oc::Filesystem>([](auto& m) {
         // UINT64_MAX needs all 64 bits, at 7 bits a byte: nine bytes ff and a last 01. A signed
         // field would give the same bytes for -1, so the uint64 type itself is pinned by the
         // signature table.
         m.set_size(5);
         m.set_usedsize(UINT64_MAX);
       }),
       "20 05 40 ff ff ff ff ff ff ff ff ff 01"},
      {"SAMBA is the default kind", Make<oc::RemoteFilesystem>([](auto& m) { m.set_fstype(oc::SAMBA); }), ""},
      {"remote size is a string", Make<oc::RemoteFilesystem>([](auto& m) {
         // Size is field 4 here as in Filesystem, but with tag 22 for a string where that message
         // has 20 for a number. The two are not interchangeable on the wire.
         m.set_fstype(oc::WEBDAV);
         m.set_size("1G");
       }),
       "10 02 22 02 31 47"},
      {"remote mount port is a string", Make<oc::MountRemoteDiskRequest>([](auto& m) {
         m.set_fstype(oc::NFS);
         m.set_port("22");
       }),
       "18 01 2a 02 32 32"},
      {"umount by neither", Make<oc::UmountFilesystemRequest>([](auto&) {}), ""},
      {"umount: the later member wins", Make<oc::UmountFilesystemRequest>([](auto& m) {
         // Setting one member of a oneof clears the other, so `uuid` leaves no trace and only
         // field 2 is encoded.
         m.set_uuid("a");
         m.set_mountpoint("b");
       }),
       "12 01 62"},
      {"Url is the default location kind",
       Make<oc::FileLocation>([](auto& m) { m.set_location_type(oc::FileLocation::Url); }), ""},
      {"Local is 2", Make<oc::FileLocation>([](auto& m) { m.set_location_type(oc::FileLocation::Local); }), "08 02"},
      {"NoAction is 100", Make<oc::MiniMessageResp>([](auto& m) { m.set_action(oc::NoAction); }), "10 64"},
      {"Update is 2", Make<oc::QueueMessageResp>([](auto& m) { m.set_action(oc::Update); }), "18 02"},
      {"order unset, no states", Make<oc::TaskQueueQueryReq>([](auto&) {}), ""},
      {"order ASC is sent; states packed", Make<oc::TaskQueueQueryReq>([](auto& m) {
         // The states are packed into `02 04` after the tag and length of field 2. The order ASC
         // is 0 but `optional`, so it still goes out as 18 00.
         m.add_status(oc::Paused);
         m.add_status(oc::Failed);
         m.set_order(oc::ASC);
       }),
       "12 02 02 04 18 00"},
      {"first state Pending is sent", Make<oc::TaskCreateRequest>([](auto& m) { m.set_status(oc::Pending); }), "28 00"},
      {"empty uid differs from none", Make<oc::TaskQueueID>([](auto& m) { m.set_uid(""); }), "12 00"},
      {"three batched requests", Make<oc::TaskCreateRequests>([](auto& m) {
         // Every request is a message of its own with tag 0a and length 3, holding the name in
         // field 3 (1a 01 61 for `a`). The schema spells the field `Requests`; the C++ accessor is
         // lower-case.
         m.add_requests()->set_name("a");
         m.add_requests()->set_name("b");
         m.add_requests()->set_name("c");
       }),
       "0a 03 1a 01 61 0a 03 1a 01 62 0a 03 1a 01 63"},
      {"task size and times", Make<oc::Task>([](auto& m) {
         // Calling mutable_created_at() is enough to make the field present, so an empty Timestamp
         // is sent as 4a 00. Size 0 is sent as well, since the field is `optional`.
         m.set_size(0);
         m.mutable_created_at();
         m.mutable_meta_info()->set_meta_info("x");
       }),
       "38 00 4a 00 5a 03 0a 01 78"},
      {"negative counts take ten bytes", Make<oc::TaskQueueStatistics>([](auto& m) { m.set_failed(-1); }),
       "28 ff ff ff ff ff ff ff ff ff 01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto msg = c.build();
    EXPECT_EQ(Hex(msg->SerializeAsString()), c.hex);
    // Decoding the bytes and encoding again gives the same bytes.
    std::unique_ptr<pb::Message> back(msg->New());
    // Parses the expected hex and not the bytes just made, so the table's text itself has to be a
    // valid encoding of the message type.
    ASSERT_TRUE(back->ParseFromString(Unhex(c.hex)));
    EXPECT_EQ(Hex(back->SerializeAsString()), c.hex);
    // The text form catches what equal bytes cannot: a value the decoder kept as an unknown field
    // would be written back unchanged, but print under its number and not its name.
    EXPECT_EQ(back->DebugString(), msg->DebugString());
  }
}

// Explicit-presence fields must survive a round trip when set to their
// default, and vanish when cleared; implicit ones must cost nothing at their
// default. Walks every singular field of every message, so a label mistake
// anywhere shows up here as well as in the signature table.
TEST(CommonSchema, DefaultValuesEncodeByPresenceKind) {
  for (const auto* m : AllMessages()) {
    // The factory owns this default instance of the generated class. It serves only to make new
    // messages through New(), and those belong to the unique_ptrs below.
    const pb::Message* proto = pb::MessageFactory::generated_factory()->GetPrototype(m);
    ASSERT_NE(proto, nullptr) << m->full_name();
    for (int i = 0; i < m->field_count(); ++i) {
      const auto* f = m->field(i);
      // Repeated fields track no presence: an empty list and an unset one are the same. Members of
      // a oneof are singular and do go through the checks.
      if (f->is_repeated()) continue;
      SCOPED_TRACE(f->full_name());
      std::unique_ptr<pb::Message> msg(proto->New());
      const auto* r = msg->GetReflection();
      // Reflection has one setter per C++ type and aborts on the wrong one, hence the switch. Each
      // scalar branch writes the type's default, the one value whose encoding depends on the kind
      // of presence.
      switch (f->cpp_type()) {
        case pb::FieldDescriptor::CPPTYPE_INT32:
          r->SetInt32(msg.get(), f, 0);
          break;
        case pb::FieldDescriptor::CPPTYPE_INT64:
          r->SetInt64(msg.get(), f, 0);
          break;
        case pb::FieldDescriptor::CPPTYPE_UINT32:
          r->SetUInt32(msg.get(), f, 0);
          break;
        case pb::FieldDescriptor::CPPTYPE_UINT64:
          r->SetUInt64(msg.get(), f, 0);
          break;
        case pb::FieldDescriptor::CPPTYPE_BOOL:
          r->SetBool(msg.get(), f, false);
          break;
        case pb::FieldDescriptor::CPPTYPE_STRING:
          r->SetString(msg.get(), f, "");
          break;
        case pb::FieldDescriptor::CPPTYPE_ENUM:
          r->SetEnumValue(msg.get(), f, 0);
          break;
        case pb::FieldDescriptor::CPPTYPE_MESSAGE:
          // A message field has no default to set. Asking for the mutable submessage creates an
          // empty one, which marks the field as present.
          r->MutableMessage(msg.get(), f);
          break;
        default:
          // Reached for a type the tables do not use yet, such as a double. The test then stops
          // instead of passing over the field, and the new type needs a branch above.
          FAIL() << "unexpected field type " << f->type_name();
      }
      const std::string bytes = msg->SerializeAsString();
      // True for `optional` fields, oneof members and submessages. The other singular fields must
      // leave no bytes at their default, so there is nothing further to decode.
      if (!f->has_presence()) {
        EXPECT_EQ(Hex(bytes), "");
        continue;
      }
      // Tag (varint, wire type 0 or 2) then a zero value or zero length.
      std::string want;
      // Writes the tag as a varint by hand, to have an expectation that does not come from the
      // protobuf encoder. Field 13, the highest in the tables, gives 13 * 8 = 0x68, one byte.
      // Field 16 would give 128: first 80, the low seven bits with the continuation bit, then 01
      // after the shift.
      for (uint32_t tag =
               (static_cast<uint32_t>(f->number()) << 3) |
               (f->type() == pb::FieldDescriptor::TYPE_STRING || f->type() == pb::FieldDescriptor::TYPE_MESSAGE ? 2u
                                                                                                                : 0u);
           ; tag >>= 7) {
        if (tag < 0x80) {
          want += static_cast<char>(tag);
          break;
        }
        want += static_cast<char>((tag & 0x7f) | 0x80);
      }
      // One zero byte serves both kinds: it is the value 0 of a varint and the length 0 of a
      // string or submessage. The result is 68 00 for is_wifi and 4a 00 for a Task's created_at.
      want += '\0';
      EXPECT_EQ(Hex(bytes), Hex(want));
      std::unique_ptr<pb::Message> back(proto->New());
      ASSERT_TRUE(back->ParseFromString(bytes));
      EXPECT_TRUE(back->GetReflection()->HasField(*back, f));
      // The clear has to remove the presence as well as the value. As this is the only field set,
      // the message must shrink to no bytes.
      r->ClearField(msg.get(), f);
      EXPECT_EQ(msg->ByteSizeLong(), 0u);
      std::unique_ptr<pb::Message> none(proto->New());
      ASSERT_TRUE(none->ParseFromString(""));
      EXPECT_FALSE(none->GetReflection()->HasField(*none, f));
    }
  }
}

TEST(CommonSchema, PresenceAccessorsFollowTheWire) {
  oc::EndDevice dev;
  ASSERT_TRUE(dev.ParseFromString(Unhex("68 00")));
  EXPECT_TRUE(dev.has_is_wifi());
  EXPECT_FALSE(dev.is_wifi());
  // ParseFromString clears the message before it reads, so the is_wifi parsed above does not
  // survive. No bytes at all is a valid encoding.
  ASSERT_TRUE(dev.ParseFromString(""));
  EXPECT_FALSE(dev.has_is_wifi());

  oc::UmountFilesystemRequest um;
  um.set_uuid("a");
  um.set_mountpoint("b");
  EXPECT_EQ(um.target_case(), oc::UmountFilesystemRequest::kMountpoint);
  EXPECT_FALSE(um.has_uuid());
  EXPECT_EQ(oc::UmountFilesystemRequest().target_case(), oc::UmountFilesystemRequest::TARGET_NOT_SET);

  oc::TaskQueueQueryReq unset;
  oc::TaskQueueQueryReq asc;
  asc.set_order(oc::ASC);
  // The getter gives ASC whether the order was sent or not, so a reader who cares must ask for the
  // presence. The bytes do differ: none, against 18 00.
  EXPECT_EQ(unset.order(), asc.order());
  EXPECT_NE(unset.SerializeAsString(), asc.SerializeAsString());

  oc::HasPermissionRequest has;
  ASSERT_TRUE(has.ParseFromString(""));
  EXPECT_EQ(has.perm(), oc::USER_DOCUMENT);
  oc::PermissionStatus status;
  EXPECT_TRUE(status.ParseFromString(""));
}

// Enums are open: a number the schema does not name must pass through a
// decode and encode unchanged, in singular, optional and packed fields.
TEST(CommonSchema, UnnamedEnumNumbersRoundTrip) {
  // Message and field are given by name and reached through reflection, so one loop covers seven
  // message types and all three kinds of enum field.
  struct Case {
    const char* message;
    const char* field;
    const char* hex;
    std::vector<int> numbers;
  };
  // The numbers were left free by the enums: 1 lies between Add=0 and Update=2 in MsgAction, and
  // between Url=0 and Local=2 in FileLocationType. The packed case mixes the unnamed 5 with the
  // named 1001 to show that neither is dropped nor moved.
  const Case cases[] = {
      {"HasPermissionRequest", "perm", "08 05", {5}},
      {"SecurityContextRequire", "require_permissions", "0a 03 05 e9 07", {5, 1001}},
      {"UserInfo", "role", "20 07", {7}},
      {"RemoteFilesystem", "fstype", "10 03", {3}},
      {"MiniMessageResp", "action", "10 01", {1}},
      {"FileLocation", "location_type", "08 01", {1}},
      {"TaskQueueQueryReq", "status", "12 02 07 08", {7, 8}},
      {"TaskQueueQueryReq", "order", "18 02", {2}},
      {"TaskCreateRequest", "status", "28 09", {9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.message) + "." + c.field);
    const auto* d = Pool().FindMessageTypeByName(std::string(kPackage) + "." + c.message);
    ASSERT_NE(d, nullptr);
    const auto* f = d->FindFieldByName(c.field);
    ASSERT_NE(f, nullptr);
    // Guards the reflection calls below, which abort the process when used on a field that is not
    // an enum.
    ASSERT_EQ(f->cpp_type(), pb::FieldDescriptor::CPPTYPE_ENUM);
    std::unique_ptr<pb::Message> msg(pb::MessageFactory::generated_factory()->GetPrototype(d)->New());
    ASSERT_TRUE(msg->ParseFromString(Unhex(c.hex)));
    const auto* r = msg->GetReflection();
    std::vector<int> got;
    if (f->is_repeated()) {
      // The EnumValue calls return the plain number. The variants that return a value descriptor
      // have no name to give for a number like 5.
      for (int i = 0; i < r->FieldSize(*msg, f); ++i) got.push_back(r->GetRepeatedEnumValue(*msg, f, i));
    } else {
      got.push_back(r->GetEnumValue(*msg, f));
    }
    EXPECT_EQ(got, c.numbers);
    // With closed enums, as in proto2, an unnamed number would be put among the unknown fields and
    // the field would read as unset. A count of 0 shows that the number is held in the field
    // itself.
    EXPECT_EQ(r->GetUnknownFields(*msg).field_count(), 0);
    EXPECT_EQ(Hex(msg->SerializeAsString()), c.hex);
  }

  oc::MiniMessageResp mini;
  ASSERT_TRUE(mini.ParseFromString(Unhex("10 01")));
  // The generated accessor hands on the raw number too, so code that switches on the action must
  // expect values without a name. MsgAction_IsValid tells them apart.
  EXPECT_EQ(static_cast<int>(mini.action()), 1);
  EXPECT_FALSE(oc::MsgAction_IsValid(1));
}

}  // namespace

// Schema checks for the message, package-manager, access-control, storage,
// TV OS and version schemas: what is registered, the exact field layout,
// method kinds, access requirements and the bytes that go on the wire.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/empty.pb.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/message.pb.h"
#include "common/security_context.pb.h"
#include "sys/btrfs.pb.h"
#include "sys/dirmon.pb.h"
#include "sys/ingress.pb.h"
#include "sys/package_manager.pb.h"
#include "sys/tvos.pb.h"
#include "sys/version.pb.h"
#include "wire_hex.hpp"

// A namespace of the file's own: its helpers may share a translation unit
// with other tests' (ORVIK_UNITY_TESTS).
namespace sys_schema_test {
namespace {

namespace pb = google::protobuf;
namespace common = cloud::orvik::apis::common;
namespace sys = cloud::orvik::apis::sys;
using orvik::prototest::Hex;

// The generated pool is a process-wide singleton owned by protobuf, filled from the generated code
// linked into the binary. The descriptors it hands out are borrowed pointers, so nothing here
// frees them, and a lookup of an unregistered name gives a null pointer instead of an error.
const pb::DescriptorPool& pool() { return *pb::DescriptorPool::generated_pool(); }

// The separator goes in only once out holds text, so an empty vector gives "" and a single part
// comes back unchanged. Field-less messages rely on this, since their expected signature is the
// empty string.
std::string join(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

// message_type() and enum_type() are null unless the field has that kind, so the order of the
// tests picks the right source and scalars fall through to the built-in spelling such as "uint64".
// Messages and enums give their short name, without package or enclosing message: a field of type
// HandleNoTrustDeviceUserRequest.Answer prints as "Answer".
std::string typeName(const pb::FieldDescriptor* f) {
  if (f->message_type() != nullptr) return f->message_type()->name();
  if (f->enum_type() != nullptr) return f->enum_type()->name();
  return f->type_name();
}

// Renders a message's fields in declaration order, close to how a schema
// writes them, so that a wrong number, type, label or order shows up as a
// readable diff. Nested declarations other than map entries are listed too.
std::string signature(const pb::Descriptor* d) {
  // Parts are gathered in a fixed order of fields, nested messages, nested enums and reserved
  // ranges. The expected strings depend on that order, as in "int32 id=1; Answer answer=2; enum
  // Answer".
  std::vector<std::string> parts;
  for (int i = 0; i < d->field_count(); ++i) {
    const auto* f = d->field(i);
    std::string s;
    // Maps must be tested first. On the wire and in the descriptor a map field is a repeated field
    // of a synthetic entry message, so the other branch would print "repeated UserdataEntry" where
    // the schema says map<string,uint64>.
    if (f->is_map()) {
      s = "map<" + typeName(f->message_type()->map_key()) + "," + typeName(f->message_type()->map_value()) + ">";
    } else {
      if (f->is_repeated()) s = "repeated ";
      // This is true only where the schema spells out optional; plain proto3 fields get no label.
      // Plain assignment is enough because a field cannot be both repeated and optional.
      if (f->has_optional_keyword()) s = "optional ";
      s += typeName(f);
    }
    s += " " + f->name() + "=" + std::to_string(f->number());
    // The "real" accessor leaves out the synthetic oneof that proto3 builds around an optional
    // field. With containing_oneof() here, InstallRequest.appid would gain a misleading " oneof
    // _appid".
    if (f->real_containing_oneof() != nullptr) s += " oneof " + f->real_containing_oneof()->name();
    if (f->options().deprecated()) s += " deprecated";
    parts.push_back(s);
  }
  for (int i = 0; i < d->nested_type_count(); ++i) {
    // Map entry types are generated from the map field, which is already printed as map<...>, so
    // listing them would report the same declaration twice.
    if (!d->nested_type(i)->options().map_entry()) parts.push_back("message " + d->nested_type(i)->name());
  }
  for (int i = 0; i < d->enum_type_count(); ++i) parts.push_back("enum " + d->enum_type(i)->name());
  for (int i = 0; i < d->reserved_range_count(); ++i) {
    // Only the first number of a range is printed. No expected string in the tests below has a
    // reserved part, so adding a reserved range to one of those messages changes its signature and
    // fails the comparison.
    parts.push_back("reserved " + std::to_string(d->reserved_range(i)->start));
  }
  return join(parts, "; ");
}

// Values come out in declaration order, joined by single spaces, for example "Open=0 New=1
// Download=2". Moving a value therefore fails the comparison even when its number stays the same.
std::string enumSignature(const pb::EnumDescriptor* e) {
  std::vector<std::string> parts;
  for (int i = 0; i < e->value_count(); ++i) {
    parts.push_back(e->value(i)->name() + "=" + std::to_string(e->value(i)->number()));
  }
  return join(parts, " ");
}

// One expected schema file. The vectors are compared whole, so a missing, extra or reordered entry
// fails, and an empty vector states that the file declares nothing of that kind.
struct FileCase {
  const char* file;
  const char* package;
  // Direct imports only, in the order of the import statements.
  std::vector<std::string> imports;
  std::vector<std::string> messages;  // top-level, in file order
  std::vector<std::string> enums;     // top-level, in file order
  std::vector<std::string> services;  // in file order
};

// Files are looked up by the path they were compiled under, relative to the schema root, so moving
// a schema to another directory changes its key here even if its package stays the same.
TEST(SysSchemaFiles, RegisteredWithPackageImportsAndTopLevelOrder) {
  const std::vector<FileCase> cases = {
      {"sys/dirmon.proto",
       "cloud.orvik.apis.sys",
       {},
       {"DirMonitorFindNewRequest", "DirMonitorFindNewResponse", "StreamDirMonitorFindNewResp"},
       {},
       {"DirMonitor"}},
      {"sys/btrfs.proto",
       "cloud.orvik.apis.sys",
       {"google/protobuf/empty.proto"},
       {"BtrfsSubvolCreateRequest", "BtrfsSubvolInfoRequest", "BtrfsSubvolInfoResponse", "BtrfsSubvolFindNewRequest",
        "BtrfsSubvolFindNewResponse", "BtrfsRenameRequest"},
       {},
       {"BtrfsUtil"}},
      {"common/message.proto",
       "cloud.orvik.apis.common",
       {"google/protobuf/empty.proto"},
       {"Msg", "ListMessagesResponse", "MessageActionRequest", "MarkAsReadResponse", "DelMessageResponse",
        "NewMessageResponse", "NewMessageRequest", "HandleNoTrustDeviceUserRequest"},
       {"MsgType"},
       {"MessageService"}},
      {"sys/package_manager.proto",
       "cloud.orvik.apis.sys",
       {"google/protobuf/empty.proto", "common/security_context.proto"},
       {"StopMySelfRequest",
        "RestartMySelfResponse",
        "PkgURL",
        "InstallRequest",
        "UninstallRequest",
        "AppDownloadProgress",
        "AppInfo",
        "AppCfg",
        "GetAppCfgRequest",
        "GetAppCfgResponse",
        "SetAppCfgRequest",
        "QueryApplicationRequest",
        "QueryApplicationResponse",
        "QueryAppStorageUsageRequest",
        "AppStorageUsage",
        "UserPermission",
        "GetUserPermissionsRequest",
        "Appid",
        "GetActionURLRequest",
        "GetActionURLResponse",
        "ListFileHandlerRequest",
        "FileHandlerInfo",
        "ListFileHandlerResponse",
        "AppInstance",
        "SubscribeAppChangeRequest",
        "SubscribeAppChangeResponse",
        "GetAppDownloadProgressRequest",
        "GetAppDownloadProgressResponse"},
       {"AppStatus", "InstanceStatus", "Action"},
       {"PackageManager"}},
      {"sys/ingress.proto",
       "cloud.orvik.apis.sys",
       {"google/protobuf/empty.proto"},
       {"AppAccessPolicyRequest", "AppAccessPolicy", "IngressAppLastAccessTimeRequest",
        "IngressAppLastAccessTimeResponse", "SubscribeEventRequest", "SubscribeEventResponse"},
       {},
       {"AccessControlerService", "UserSessionService"}},
      {"sys/tvos.proto",
       "cloud.orvik.apis.sys",
       {"google/protobuf/empty.proto"},
       {"RunRequest", "StatusResponse", "IsHDMIConnectedResponse", "IsLoggedInResponse", "AddBookmarkRequest",
        "ListBookmarkResponse", "DelBookmarkRequest", "ListBookmarkIconRequest", "ListBookmarkIconResponse",
        "BookmarkWitoutIcon", "Bookmark"},
       {},
       {"TvOS"}},
      {"sys/version.proto",
       "cloud.orvik.apis.sys",
       {"google/protobuf/empty.proto"},
       {"VersionInfo"},
       {},
       {"VersionInfoService"}},
  };

  // The trace adds the file name to any failure inside the loop body, because the comparisons
  // below print only the differing lists.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto* file = pool().FindFileByName(c.file);
    // A fatal check, since the pointer is dereferenced right after. It ends the whole test, so the
    // files later in the table are not examined once one is absent.
    ASSERT_NE(file, nullptr) << "schema not registered";
    // The wire tests depend on proto3 rules: plain fields at their default are not written, and
    // enum numbers without a name are kept in the field.
    EXPECT_EQ(file->syntax(), pb::FileDescriptor::SYNTAX_PROTO3);
    EXPECT_EQ(file->package(), c.package);

    std::vector<std::string> imports, messages, enums, services;
    for (int i = 0; i < file->dependency_count(); ++i) imports.push_back(file->dependency(i)->name());
    for (int i = 0; i < file->message_type_count(); ++i) messages.push_back(file->message_type(i)->name());
    for (int i = 0; i < file->enum_type_count(); ++i) enums.push_back(file->enum_type(i)->name());
    for (int i = 0; i < file->service_count(); ++i) services.push_back(file->service(i)->name());
    EXPECT_EQ(imports, c.imports);
    EXPECT_EQ(messages, c.messages);
    EXPECT_EQ(enums, c.enums);
    EXPECT_EQ(services, c.services);

    // Only the user id request of the user manager names its target field.
    for (int i = 0; i < file->message_type_count(); ++i) {
      // The loop visits top-level messages only; nested ones, such as map entries, are not
      // examined for the option.
      EXPECT_FALSE(file->message_type(i)->options().HasExtension(common::target_uid_field))
          << file->message_type(i)->full_name();
    }
  }
}

// Lookups take the fully qualified name without a leading dot. Nested declarations are reached
// through their parent, as in Parent.Nested.
TEST(SysSchemaFiles, LookupByFullNameReachesEveryKindOfDeclaration) {
  for (const char* name : {"cloud.orvik.apis.sys.DirMonitor", "cloud.orvik.apis.sys.BtrfsUtil",
                           "cloud.orvik.apis.common.MessageService", "cloud.orvik.apis.sys.PackageManager",
                           "cloud.orvik.apis.sys.AccessControlerService", "cloud.orvik.apis.sys.UserSessionService",
                           "cloud.orvik.apis.sys.TvOS", "cloud.orvik.apis.sys.VersionInfoService"}) {
    EXPECT_NE(pool().FindServiceByName(name), nullptr) << name;
  }
  // The two Entry names are the types protobuf synthesises for map fields: the field name in camel
  // case plus "Entry", so userdata gives UserdataEntry and progresses gives ProgressesEntry.
  // Renaming the map field would rename the type as well.
  for (const char* name :
       {"cloud.orvik.apis.sys.StreamDirMonitorFindNewResp", "cloud.orvik.apis.sys.BtrfsRenameRequest",
        "cloud.orvik.apis.common.HandleNoTrustDeviceUserRequest", "cloud.orvik.apis.sys.PkgURL",
        "cloud.orvik.apis.sys.AppStorageUsage.UserdataEntry",
        "cloud.orvik.apis.sys.GetAppDownloadProgressResponse.ProgressesEntry",
        "cloud.orvik.apis.sys.IngressAppLastAccessTimeRequest", "cloud.orvik.apis.sys.BookmarkWitoutIcon",
        "cloud.orvik.apis.sys.VersionInfo"}) {
    EXPECT_NE(pool().FindMessageTypeByName(name), nullptr) << name;
  }
  // For an enum nested in a message, the message name is part of the path. The check after this
  // loop relies on that, as the same short name directly under the package must find nothing.
  for (const char* name : {"cloud.orvik.apis.common.HandleNoTrustDeviceUserRequest.Answer",
                           "cloud.orvik.apis.sys.InstanceStatus", "cloud.orvik.apis.sys.Action"}) {
    EXPECT_NE(pool().FindEnumTypeByName(name), nullptr) << name;
  }
  // The answer enum is nested, not a package-level type.
  EXPECT_EQ(pool().FindEnumTypeByName("cloud.orvik.apis.common.Answer"), nullptr);
}

// In proto3 the value numbered 0 is also what an absent field reads as, so the first entry of each
// string doubles as the default, for example NotInstalled for AppStatus.
TEST(SysSchemaFiles, EnumValuesAndNumbers) {
  const std::map<std::string, std::string> cases = {
      {"cloud.orvik.apis.common.MsgType",
       "NORMAL=0 USER_INSTALL_PERMISSION=1 USER_ALLOW_PERMISSION=2 INSTALL_NEW_APP=3 NEW_USER=4 "
       "BOX_UPGRADE=5 APP_UPGRADE=6 USER_NO_TRUSTDEVICE=7"},
      {"cloud.orvik.apis.common.HandleNoTrustDeviceUserRequest.Answer", "Accept=0 Reject=1"},
      {"cloud.orvik.apis.sys.AppStatus", "NotInstalled=0 Downloading=1 Paused=2 Installing=3 Installed=4 Failed=5"},
      {"cloud.orvik.apis.sys.InstanceStatus",
       "Status_Error=0 Status_Paused=1 Status_Stopping=2 Status_Starting=3 Status_Running=4"},
      {"cloud.orvik.apis.sys.Action", "Open=0 New=1 Download=2"},
  };
  // The map iterates in key order, so the order of the entries above has no effect; only the text
  // of each signature matters.
  for (const auto& [name, want] : cases) {
    const auto* e = pool().FindEnumTypeByName(name);
    ASSERT_NE(e, nullptr) << name;
    EXPECT_EQ(enumSignature(e), want) << name;
  }
}

// The strings follow the order in which the schema declares fields, not their numbers.
// InstallRequest, for example, starts with url=2 and has appid=1 in third place, and sorting the
// expectation by number would make it fail.
TEST(SysSchemaFiles, MessageFieldsInDeclarationOrder) {
  const std::map<std::string, std::string> cases = {
      // directory monitor
      {"sys.DirMonitorFindNewRequest", "string path=1; bytes token=2"},
      {"sys.DirMonitorFindNewResponse", "repeated string files=1; bytes token=2"},
      {"sys.StreamDirMonitorFindNewResp", "repeated string files=1; bytes token=2"},
      // btrfs
      {"sys.BtrfsSubvolCreateRequest", "string path=1; bool force=2"},
      {"sys.BtrfsSubvolInfoRequest", "string path=1"},
      {"sys.BtrfsSubvolInfoResponse", "string uuid=1; uint64 gen=2"},
      {"sys.BtrfsSubvolFindNewRequest", "string path=1; uint64 gen=2"},
      {"sys.BtrfsSubvolFindNewResponse", "repeated string files=1; uint64 gen=2"},
      {"sys.BtrfsRenameRequest", "string src_path=1; string dest_path=2; bool reflink=3"},
      // messages
      {"common.Msg",
       "int64 id=1; MsgType message_type=2; string title=3; string content=4; string meta=5; "
       "int64 create_time=6; int64 read_time=7; string receiver=8"},
      {"common.ListMessagesResponse", "repeated Msg msgs=1"},
      {"common.MessageActionRequest", "int32 id=1"},
      {"common.MarkAsReadResponse", "bool success=1"},
      {"common.DelMessageResponse", "bool success=1"},
      {"common.NewMessageResponse", "int64 id=1"},
      {"common.NewMessageRequest",
       "string receiver=1; MsgType message_type=2; string title=3; string content=4; string meta=5"},
      {"common.HandleNoTrustDeviceUserRequest", "int32 id=1; Answer answer=2; enum Answer"},
      // package manager
      {"sys.StopMySelfRequest", "bool need_restart=1"},
      {"sys.RestartMySelfResponse", ""},
      {"sys.PkgURL", "string url=1; string sha256=2"},
      {"sys.InstallRequest",
       "string url=2; string sha256=3; optional string appid=1; optional string subdomain=4; "
       "optional string title=5"},
      {"sys.UninstallRequest", "string appid=1; bool clear_data=2"},
      {"sys.AppDownloadProgress", "uint64 current=1; uint64 total=2"},
      {"sys.AppInfo",
       "string appid=1; AppStatus status=2; InstanceStatus instance_status=12; "
       "optional string version=3; optional string title=4; optional string description=5; "
       "optional string icon=6; optional string domain=7; "
       "optional AppDownloadProgress download_progress=8; optional bool builtin=9; "
       "optional string error_reason=10; repeated string unsupported_platforms=11; "
       "bool multi_instance=13"},
      {"sys.AppCfg", "bool background_task=1"},
      {"sys.GetAppCfgRequest", "string appid=1"},
      {"sys.GetAppCfgResponse", "AppCfg cfg=1"},
      {"sys.SetAppCfgRequest", "string appid=1; AppCfg cfg=2"},
      {"sys.QueryApplicationRequest", "repeated string appid_list=1"},
      {"sys.QueryApplicationResponse", "repeated AppInfo info_list=1"},
      {"sys.QueryAppStorageUsageRequest",
       "string appid=1; bool need_pkg=2; bool need_data=3; bool need_cache=4; bool need_tmp=5; "
       "bool need_userdata=6; bool need_image=7"},
      {"sys.AppStorageUsage",
       "uint64 pkg=1; uint64 data=2; uint64 cache=3; uint64 tmp=4; map<string,uint64> userdata=5; "
       "uint64 image=6"},
      {"sys.UserPermission", "string uid=1; bool allow_install_app=2"},
      {"sys.GetUserPermissionsRequest", "string uid=1"},
      {"sys.Appid", "string appid=1"},
      {"sys.GetActionURLRequest", "string path=1; string appid=2; Action action=3"},
      {"sys.GetActionURLResponse", "string url=1"},
      {"sys.ListFileHandlerRequest", "string mimetype=1"},
      {"sys.FileHandlerInfo", "string appid=1; string title=2; string icon=3"},
      {"sys.ListFileHandlerResponse", "repeated FileHandlerInfo info_list=1"},
      {"sys.AppInstance", "string appid=1; string uid=2"},
      {"sys.SubscribeAppChangeRequest", "repeated string appid_list=1"},
      {"sys.SubscribeAppChangeResponse", ""},
      {"sys.GetAppDownloadProgressRequest", "repeated string appid_list=1"},
      {"sys.GetAppDownloadProgressResponse", "map<string,AppDownloadProgress> progresses=1"},
      // access control
      {"sys.AppAccessPolicyRequest", "string uid=1; AppAccessPolicy policy=2"},
      {"sys.AppAccessPolicy", "optional bool no_limit=1; repeated string allow_access_appids=2"},
      {"sys.IngressAppLastAccessTimeRequest", "string AppId=1"},
      {"sys.IngressAppLastAccessTimeResponse", "int64 UnixTime=1"},
      {"sys.SubscribeEventRequest", ""},
      {"sys.SubscribeEventResponse", ""},
      // TV OS and version
      {"sys.RunRequest", "string image=1; string timezone=2; string language=3"},
      {"sys.StatusResponse", "bool ready=1"},
      {"sys.IsHDMIConnectedResponse", "bool connected=1"},
      {"sys.IsLoggedInResponse", "bool is_logged_in=1"},
      {"sys.AddBookmarkRequest", "repeated Bookmark items=1"},
      {"sys.ListBookmarkResponse", "repeated BookmarkWitoutIcon items=1"},
      {"sys.DelBookmarkRequest", "repeated BookmarkWitoutIcon items=1"},
      {"sys.ListBookmarkIconRequest", "repeated BookmarkWitoutIcon items=1"},
      {"sys.ListBookmarkIconResponse", "repeated Bookmark items=1"},
      {"sys.BookmarkWitoutIcon", "string url=1; string title=2"},
      {"sys.Bookmark", "string url=1; string icon=2; string title=3"},
      {"sys.VersionInfo", "string version=1"},
  };
  for (const auto& [name, want] : cases) {
    // Table keys leave out the common prefix, so "sys.AppCfg" is looked up as
    // "cloud.orvik.apis.sys.AppCfg".
    const std::string full = "cloud.orvik.apis." + name;
    const auto* d = pool().FindMessageTypeByName(full);
    ASSERT_NE(d, nullptr) << full;
    // An empty expectation is a real check as well: it fails as soon as a message such as
    // RestartMySelfResponse gains a field, a nested type or a reserved range.
    EXPECT_EQ(signature(d), want) << full;
  }
}

// Covers two properties that the signature strings do not show: the synthetic oneof behind an
// optional field, and the name a field takes in JSON.
TEST(SysSchemaFiles, PresenceOneofsAndJsonNames) {
  // A proto3 optional field sits in a synthetic oneof named after it.
  const std::vector<std::pair<std::string, std::string>> optional = {
      {"cloud.orvik.apis.sys.InstallRequest.appid", "_appid"},
      {"cloud.orvik.apis.sys.AppInfo.download_progress", "_download_progress"},
      {"cloud.orvik.apis.sys.AppAccessPolicy.no_limit", "_no_limit"},
  };
  for (const auto& [field, oneof] : optional) {
    const auto* f = pool().FindFieldByName(field);
    ASSERT_NE(f, nullptr) << field;
    // containing_oneof() includes synthetic oneofs, unlike the real_containing_oneof() used by
    // signature(). It is null for a plain proto3 field, so losing the optional keyword stops the
    // test here, before the name is read.
    ASSERT_NE(f->containing_oneof(), nullptr) << field;
    EXPECT_EQ(f->containing_oneof()->name(), oneof);
    // A message-typed field such as download_progress has presence even without the optional
    // keyword. For that entry it is the oneof name above, not this check, that proves the keyword
    // is there.
    EXPECT_TRUE(f->has_presence()) << field;
  }

  // The default JSON name drops each underscore and capitalises the letter after it, so src_path
  // becomes srcPath. A leading capital is left alone, which is why AppId and UnixTime are
  // unchanged and do not become appId and unixTime.
  const std::vector<std::pair<std::string, std::string>> json = {
      {"cloud.orvik.apis.sys.AppInfo.instance_status", "instanceStatus"},
      {"cloud.orvik.apis.sys.IngressAppLastAccessTimeRequest.AppId", "AppId"},
      {"cloud.orvik.apis.sys.IngressAppLastAccessTimeResponse.UnixTime", "UnixTime"},
      {"cloud.orvik.apis.sys.BtrfsRenameRequest.src_path", "srcPath"},
      {"cloud.orvik.apis.sys.IsLoggedInResponse.is_logged_in", "isLoggedIn"},
  };
  for (const auto& [field, name] : json) {
    const auto* f = pool().FindFieldByName(field);
    ASSERT_NE(f, nullptr) << field;
    EXPECT_EQ(f->json_name(), name);
  }
}

// One expected method. The request and reply names are relative to "cloud.orvik.apis." except for
// the full name of the protobuf Empty type; the test expands them before comparing. There is no
// client-streaming column because the test expects that flag to be false throughout.
struct Rpc {
  const char* name;
  const char* request;
  const char* reply;
  bool server_streaming;
};

TEST(SysSchemaServices, MethodOrderTypesAndKinds) {
  const char* kEmpty = "google.protobuf.Empty";
  // A vector of methods, not a map, because the position of a method in its service is part of
  // what is compared.
  const std::vector<std::pair<std::string, std::vector<Rpc>>> cases = {
      {"cloud.orvik.apis.sys.DirMonitor",
       {{"FindNew", "sys.DirMonitorFindNewRequest", "sys.DirMonitorFindNewResponse", false},
        {"FindNewStream", "sys.DirMonitorFindNewRequest", "sys.StreamDirMonitorFindNewResp", true}}},
      {"cloud.orvik.apis.sys.BtrfsUtil",
       {{"SubvolCreate", "sys.BtrfsSubvolCreateRequest", kEmpty, false},
        {"SubvolInfo", "sys.BtrfsSubvolInfoRequest", "sys.BtrfsSubvolInfoResponse", false},
        {"SubvolFindNew", "sys.BtrfsSubvolFindNewRequest", "sys.BtrfsSubvolFindNewResponse", false},
        {"Rename", "sys.BtrfsRenameRequest", kEmpty, false}}},
      {"cloud.orvik.apis.common.MessageService",
       {{"ListMessages", kEmpty, "common.ListMessagesResponse", false},
        {"ListReadMessages", kEmpty, "common.ListMessagesResponse", false},
        {"ListUnReadMessages", kEmpty, "common.ListMessagesResponse", false},
        {"QueryMessage", "common.MessageActionRequest", "common.Msg", false},
        {"MarkAsRead", "common.MessageActionRequest", "common.MarkAsReadResponse", false},
        {"DelMessage", "common.MessageActionRequest", "common.DelMessageResponse", false},
        {"NewMessage", "common.NewMessageRequest", "common.NewMessageResponse", false},
        {"LatestMessage", kEmpty, "common.Msg", true},
        {"HandleNoTrustDeviceUser", "common.HandleNoTrustDeviceUserRequest", kEmpty, false}}},
      {"cloud.orvik.apis.sys.PackageManager",
       {{"Install", "sys.InstallRequest", kEmpty, false},
        {"Uninstall", "sys.UninstallRequest", kEmpty, false},
        {"Pause", "sys.AppInstance", kEmpty, false},
        {"Resume", "sys.AppInstance", kEmpty, false},
        {"ClearCache", "sys.Appid", kEmpty, false},
        {"GetAppCfg", "sys.GetAppCfgRequest", "sys.GetAppCfgResponse", false},
        {"SetAppCfg", "sys.SetAppCfgRequest", kEmpty, false},
        {"QueryApplication", "sys.QueryApplicationRequest", "sys.QueryApplicationResponse", false},
        {"SubscribeAppChange", "sys.SubscribeAppChangeRequest", "sys.SubscribeAppChangeResponse", true},
        {"GetAppDownloadProgress", "sys.GetAppDownloadProgressRequest", "sys.GetAppDownloadProgressResponse", false},
        {"QueryAppStorageUsage", "sys.QueryAppStorageUsageRequest", "sys.AppStorageUsage", false},
        {"SetUserPermissions", "sys.UserPermission", kEmpty, false},
        {"GetUserPermissions", "sys.GetUserPermissionsRequest", "sys.UserPermission", false},
        {"PauseAppDownload", "sys.Appid", kEmpty, false},
        {"GetActionURL", "sys.GetActionURLRequest", "sys.GetActionURLResponse", false},
        {"ListFileHandler", "sys.ListFileHandlerRequest", "sys.ListFileHandlerResponse", false},
        {"StopMySelf", "sys.StopMySelfRequest", "sys.RestartMySelfResponse", false}}},
      {"cloud.orvik.apis.sys.AccessControlerService",
       {{"SetAppAccessPolicy", "sys.AppAccessPolicyRequest", kEmpty, false},
        {"QueryAppAccessPolicy", "sys.AppAccessPolicyRequest", "sys.AppAccessPolicy", false},
        {"GetAppLastAccessTime", "sys.IngressAppLastAccessTimeRequest", "sys.IngressAppLastAccessTimeResponse",
         false}}},
      {"cloud.orvik.apis.sys.UserSessionService",
       {{"SubscribeEvent", "sys.SubscribeEventRequest", "sys.SubscribeEventResponse", true}}},
      {"cloud.orvik.apis.sys.TvOS",
       {{"Run", "sys.RunRequest", kEmpty, false},
        {"Status", kEmpty, "sys.StatusResponse", false},
        {"Stop", kEmpty, kEmpty, false},
        {"IsHDMIConnected", kEmpty, "sys.IsHDMIConnectedResponse", false},
        {"IsLoggedIn", kEmpty, "sys.IsLoggedInResponse", false},
        {"AddBookmark", "sys.AddBookmarkRequest", kEmpty, false},
        {"ListBookmark", kEmpty, "sys.ListBookmarkResponse", false},
        {"DelBookmark", "sys.DelBookmarkRequest", kEmpty, false},
        {"ListBookmarkIcon", "sys.ListBookmarkIconRequest", "sys.ListBookmarkIconResponse", false},
        {"KickLoggedIn", kEmpty, kEmpty, false}}},
      {"cloud.orvik.apis.sys.VersionInfoService", {{"Get", kEmpty, "sys.VersionInfo", false}}},
  };

  // Comparing a std::string with kEmpty compares the text, not the pointer. "sys.Appid" becomes
  // "cloud.orvik.apis.sys.Appid", while "google.protobuf.Empty" passes through unchanged.
  auto qualify = [&](const std::string& t) { return t == kEmpty ? t : "cloud.orvik.apis." + t; };
  for (const auto& [service, rpcs] : cases) {
    SCOPED_TRACE(service);
    const auto* s = pool().FindServiceByName(service);
    ASSERT_NE(s, nullptr);
    // Has to be fatal and come before the loop, because the loop bound is the schema's method
    // count while the index goes into rpcs. A schema with more methods than expected would
    // otherwise read past the end of the vector.
    ASSERT_EQ(s->method_count(), static_cast<int>(rpcs.size()));
    for (int i = 0; i < s->method_count(); ++i) {
      const auto* m = s->method(i);
      const auto& want = rpcs[static_cast<size_t>(i)];
      SCOPED_TRACE(want.name);
      // Methods are matched by index, so swapping two of them in the schema reports failures at
      // both positions even though the set of names is the same.
      EXPECT_EQ(m->name(), want.name);
      EXPECT_EQ(m->input_type()->full_name(), qualify(want.request));
      EXPECT_EQ(m->output_type()->full_name(), qualify(want.reply));
      EXPECT_EQ(m->server_streaming(), want.server_streaming);
      // No method in these services takes a stream of requests; the streaming ones stream replies
      // only.
      EXPECT_FALSE(m->client_streaming());
    }
  }
}

// Expected access rule of one method. Both members hold enum numbers as plain int, the form in
// which they are compared with the values read from the method option.
struct Requirement {
  std::vector<int> permissions;
  int user_class;
};

// Every method of these services is visited: the listed ones must carry
// exactly this requirement, all others none.
TEST(SysSchemaServices, AccessRequirementsOnExactlyTheListedMethods) {
  // The two rules use different fields. kInstall names a permission and expects the user class to
  // read as ANY_USER, while kAdmin names no permission and only asks for ADMIN_USER.
  const Requirement kInstall{{common::INSTALL_PACKAGE}, common::ANY_USER};
  const Requirement kAdmin{{}, common::ADMIN_USER};
  // Keys are the short service name, a dot and the method name, built the same way from the
  // descriptors below. A misspelt key matches no method and is caught by the final count.
  const std::map<std::string, Requirement> listed = {
      {"PackageManager.Install", kInstall},          {"PackageManager.Uninstall", kInstall},
      {"PackageManager.PauseAppDownload", kInstall}, {"PackageManager.SetUserPermissions", kAdmin},
      {"PackageManager.GetUserPermissions", kAdmin},
  };

  // Counts the listed methods that were actually met. Without it, a listed method that had been
  // renamed or removed would simply never be checked.
  int seen = 0;
  for (const char* service : {"cloud.orvik.apis.sys.PackageManager", "cloud.orvik.apis.sys.AccessControlerService",
                              "cloud.orvik.apis.sys.UserSessionService", "cloud.orvik.apis.sys.DirMonitor",
                              "cloud.orvik.apis.sys.BtrfsUtil", "cloud.orvik.apis.sys.TvOS",
                              "cloud.orvik.apis.sys.VersionInfoService", "cloud.orvik.apis.common.MessageService"}) {
    const auto* s = pool().FindServiceByName(service);
    ASSERT_NE(s, nullptr) << service;
    for (int i = 0; i < s->method_count(); ++i) {
      const auto* m = s->method(i);
      const std::string key = s->name() + "." + m->name();
      SCOPED_TRACE(key);
      const auto& opts = m->options();
      auto it = listed.find(key);
      // A method outside the table must not carry the option at all; one with an empty requirement
      // attached would fail too. Adding an access rule to a method therefore means adding it to
      // the table.
      if (it == listed.end()) {
        EXPECT_FALSE(opts.HasExtension(common::scontext));
        continue;
      }
      ++seen;
      ASSERT_TRUE(opts.HasExtension(common::scontext));
      const auto& req = opts.GetExtension(common::scontext);
      // Copied into a vector so that it can be compared with the expected list, including order
      // and duplicates. For the admin methods both sides are empty.
      std::vector<int> perms(req.require_permissions().begin(), req.require_permissions().end());
      EXPECT_EQ(perms, it->second.permissions);
      EXPECT_EQ(req.require_user_class(), it->second.user_class);
      EXPECT_FALSE(req.require_from_backend());
      EXPECT_FALSE(req.disable_behalf_of_uid());
      // Each requirement sets one field only, so it encodes that field alone.
      std::vector<const pb::FieldDescriptor*> set;
      // ListFields reports only fields that are present: singular ones that are set and repeated
      // ones that are not empty. For Install that leaves require_permissions alone, so ANY_USER in
      // the check above is the value read from an unset field.
      req.GetReflection()->ListFields(req, &set);
      EXPECT_EQ(set.size(), 1u);
    }
  }
  // All five table entries must have been met. If one listed method were renamed, seen would stop
  // at 4 while the table still holds 5.
  EXPECT_EQ(seen, static_cast<int>(listed.size()));
}

// Deterministic so that map entries come out in key order.
std::string encode(const pb::Message& m) {
  // The inner scope matters. The streams may enlarge the string ahead of the data and give the
  // unused tail back only when the coded stream is destroyed, so reading out before the closing
  // brace could return extra bytes.
  std::string out;
  {
    pb::io::StringOutputStream raw(&out);
    pb::io::CodedOutputStream coded(&raw);
    // Has to be set before anything is written. Map iteration order is otherwise unspecified, and
    // the two-entry progress case could then come out with "b" before "a".
    coded.SetSerializationDeterministic(true);
    // A non-fatal check, because gtest's ASSERT macros need a function returning void. On failure
    // the string is still returned, and the byte comparison in the caller fails as well.
    EXPECT_TRUE(m.SerializeToCodedStream(&coded));
  }
  return out;
}

// Builds a message in one expression: creates a T, lets fill set its fields, and hands it back as
// the base type so that different messages fit in one table. T must be written out at the call,
// since it cannot be deduced from a lambda, and it is also what fixes the type of the lambda's
// auto& parameter.
template <typename T>
std::unique_ptr<pb::Message> make(const std::function<void(T&)>& fill) {
  auto m = std::make_unique<T>();
  fill(*m);
  return m;
}

// The owned message makes this type move-only. A vector of it cannot be filled from a braced list,
// which copies its elements, so the wire test appends cases one at a time.
struct WireCase {
  const char* what;
  std::unique_ptr<pb::Message> msg;
  const char* bytes;  // hex, space separated; "" for zero bytes
};

TEST(SysSchemaWire, ExactEncodingsSurviveDecodeAndReencode) {
  // 9223372036854775809, which does not fit in int64. The low bit is set as well, so a detour
  // through a signed type or a double would show in the result.
  constexpr uint64_t kAbove2p63 = (uint64_t{1} << 63) + 1;
  std::vector<WireCase> cases;
  // Takes over the message, but stores what and bytes as bare pointers. String literals are fine
  // for these, while text from a temporary string would dangle by the time the cases are run.
  auto add = [&](const char* what, std::unique_ptr<pb::Message> m, const char* bytes) {
    cases.push_back({what, std::move(m), bytes});
  };

  // Defaults and field-less messages encode to nothing.
  add("empty request", std::make_unique<pb::Empty>(), "");
  // For messages without fields the point is that they encode to zero bytes and that zero bytes
  // decode back to the same message.
  add("RestartMySelfResponse", std::make_unique<sys::RestartMySelfResponse>(), "");
  add("SubscribeAppChangeResponse", std::make_unique<sys::SubscribeAppChangeResponse>(), "");
  add("SubscribeEventRequest", std::make_unique<sys::SubscribeEventRequest>(), "");
  add("SubscribeEventResponse", std::make_unique<sys::SubscribeEventResponse>(), "");
  add("AppInfo all defaults", std::make_unique<sys::AppInfo>(), "");
  add("ListBookmarkResponse without items", std::make_unique<sys::ListBookmarkResponse>(), "");
  // Calling the setter with 0 makes no difference: a plain proto3 field has no record of having
  // been set, so a receiver cannot tell id 0 from a missing id.
  add("MessageActionRequest id 0", make<common::MessageActionRequest>([](auto& m) { m.set_id(0); }), "");
  add("MarkAsReadResponse false", make<common::MarkAsReadResponse>([](auto& m) { m.set_success(false); }), "");
  add("answer Accept is the default", make<common::HandleNoTrustDeviceUserRequest>([](auto& m) {
        m.set_answer(common::HandleNoTrustDeviceUserRequest::Accept);
      }),
      "");
  add("find-new reply without files and gen 0", std::make_unique<sys::BtrfsSubvolFindNewResponse>(), "");

  // Explicit presence: set-to-default is written, unset is not.
  add("InstallRequest appid unset", make<sys::InstallRequest>([](auto& m) { m.set_url("u"); }), "12 01 75");
  // A tag is the field number times 8 plus the wire type, so 0a is field 1, length-delimited, and
  // the following 00 is the length of the empty string. Output goes by field number, so appid
  // precedes url although url is declared and set first.
  add("InstallRequest appid empty", make<sys::InstallRequest>([](auto& m) {
        m.set_url("u");
        m.set_appid("");
      }),
      "0a 00 12 01 75");
  // 08 is field 1 as a varint and 00 is false. Without the optional keyword this message would
  // encode to nothing.
  add("AppAccessPolicy no_limit false", make<sys::AppAccessPolicy>([](auto& m) { m.set_no_limit(false); }), "08 00");
  add("AppInfo builtin false and empty progress", make<sys::AppInfo>([](auto& m) {
        m.set_builtin(false);
        // Calling the mutable accessor is enough to create the submessage and mark it present,
        // even with nothing set inside. It encodes as 42 00, field 8 with length 0, followed by 48
        // 00 for builtin, field 9.
        m.mutable_download_progress();
      }),
      "42 00 48 00");

  // Odd field numbers and numbering that differs between like records.
  add("AppInfo instance_status and multi_instance", make<sys::AppInfo>([](auto& m) {
        // 12 * 8 = 96 is the tag 60 and 13 * 8 = 104 is the tag 68. The value 04 is Status_Running
        // and 01 is true.
        m.set_instance_status(sys::Status_Running);
        m.set_multi_instance(true);
      }),
      "60 04 68 01");
  // 8 * 8 + 2 = 66 gives the tag 42. The same receiver in NewMessageRequest is field 1 and gets
  // the tag 0a, so the bytes of the two messages are not interchangeable.
  add("Msg receiver is field 8", make<common::Msg>([](auto& m) { m.set_receiver("r"); }), "42 01 72");
  add("NewMessageRequest receiver is field 1", make<common::NewMessageRequest>([](auto& m) { m.set_receiver("r"); }),
      "0a 01 72");
  // The title tag is 1a here, 3 * 8 + 2, and 12 in the next case, 2 * 8 + 2. The decoding test
  // further down reads one record as the other to show the effect.
  add("Bookmark title is field 3", make<sys::Bookmark>([](auto& m) {
        m.set_url("a");
        m.set_title("b");
      }),
      "0a 01 61 1a 01 62");
  add("BookmarkWitoutIcon title is field 2", make<sys::BookmarkWitoutIcon>([](auto& m) {
        m.set_url("a");
        m.set_title("b");
      }),
      "0a 01 61 12 01 62");
  add("answer Reject", make<common::HandleNoTrustDeviceUserRequest>([](auto& m) {
        m.set_answer(common::HandleNoTrustDeviceUserRequest::Reject);
      }),
      "10 01");

  // Integer widths: int64 ids, int32 ids, uint64 generations and sizes.
  add("Msg id above int32", make<common::Msg>([](auto& m) { m.set_id(int64_t{1} << 31); }), "08 80 80 80 80 08");
  // A negative int32 is sign-extended to 64 bits before encoding. At 7 bits per byte that takes
  // ten bytes: nine ff carry 63 one bits and the final 01 carries the last.
  add("MessageActionRequest negative int32 id", make<common::MessageActionRequest>([](auto& m) { m.set_id(-1); }),
      "08 ff ff ff ff ff ff ff ff ff 01");
  // Same ten-byte form as above, but the lowest 7 bits of -2 are 1111110, which with the
  // continuation bit give fe as the first byte. The accessor is set_unixtime because generated C++
  // accessors use the field name in lower case.
  add("UnixTime negative int64", make<sys::IngressAppLastAccessTimeResponse>([](auto& m) { m.set_unixtime(-2); }),
      "08 fe ff ff ff ff ff ff ff ff 01");
  // The lowest 7 bits are 1, giving 81 with the continuation bit. Eight groups of zeros follow as
  // 80, and bit 63 ends up alone in the tenth byte as 01.
  add("btrfs gen above 2^63", make<sys::BtrfsSubvolFindNewResponse>([&](auto& m) { m.set_gen(kAbove2p63); }),
      "10 81 80 80 80 80 80 80 80 80 01");
  add("btrfs reply files then gen", make<sys::BtrfsSubvolFindNewResponse>([](auto& m) {
        m.add_files("f");
        m.set_gen(1);
      }),
      "0a 01 66 10 01");

  // Enum numbers without a name travel as plain numbers.
  add("MsgType 8", make<common::Msg>([](auto& m) { m.set_message_type(static_cast<common::MsgType>(8)); }), "10 08");
  // The cast is needed because the generated enum has no constant for 5. Proto3 enums are open, so
  // the number is stored and written like any other value.
  add("Answer 5", make<common::HandleNoTrustDeviceUserRequest>([](auto& m) {
        m.set_answer(static_cast<common::HandleNoTrustDeviceUserRequest::Answer>(5));
      }),
      "10 05");
  add("AppStatus 9", make<sys::AppInfo>([](auto& m) { m.set_status(static_cast<sys::AppStatus>(9)); }), "10 09");
  add("Action 7", make<sys::GetActionURLRequest>([](auto& m) { m.set_action(static_cast<sys::Action>(7)); }), "18 07");

  // Opaque bytes, including NUL and invalid UTF-8.
  add("dirmon request empty token", make<sys::DirMonitorFindNewRequest>([](auto& m) { m.set_path("/d"); }),
      "0a 02 2f 64");
  add("dirmon request binary token", make<sys::DirMonitorFindNewRequest>([](auto& m) {
        m.set_path("/d");
        // The explicit length is essential. Built from the pointer alone, the string would end at
        // the leading NUL and the token would be empty, so the field would not be written at all.
        m.set_token(std::string("\x00\xff", 2));
      }),
      "0a 02 2f 64 12 02 00 ff");
  add("dirmon unary reply", make<sys::DirMonitorFindNewResponse>([](auto& m) {
        m.add_files("x");
        // c3 opens a two-byte UTF-8 sequence and is invalid on its own. A bytes field accepts it
        // because its content is not checked as text.
        m.set_token(std::string("\xc3", 1));
      }),
      "0a 01 78 12 01 c3");
  // Both reply types number files and token alike, so their encodings match; renumbering either
  // one breaks this pair of cases.
  add("dirmon stream element, same bytes as the unary reply", make<sys::StreamDirMonitorFindNewResp>([](auto& m) {
        m.add_files("x");
        m.set_token(std::string("\xc3", 1));
      }),
      "0a 01 78 12 01 c3");

  // Maps are repeated entry messages: key field 1, value field 2.
  add("download progress for two applications", make<sys::GetAppDownloadProgressResponse>([](auto& m) {
        // Indexing inserts a default entry for a new key. Entry "a" takes 3 bytes for the key and
        // 6 for the value, hence 0a 09; entry "b" has only a total, 3 + 4 bytes, hence 0a 07.
        // Their order in the output comes from the deterministic mode in encode().
        auto& p = *m.mutable_progresses();
        p["a"].set_current(1);
        p["a"].set_total(2);
        p["b"].set_total(3);
      }),
      "0a 09 0a 01 61 12 04 08 01 10 02 0a 07 0a 01 62 12 02 10 03");
  add("userdata size map", make<sys::AppStorageUsage>([](auto& m) {
        (*m.mutable_userdata())["u"] = 5;
        // Map field 5 is written before image, field 6. The entry holds 0a 01 75 for the key and
        // 10 05 for the value, five bytes, hence 2a 05, and then 30 01 is the image size.
        m.set_image(1);
      }),
      "2a 05 0a 01 75 10 05 30 01");

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = encode(*c.msg);
    EXPECT_EQ(Hex(bytes), c.bytes);

    // New() makes an empty message of the same concrete type through the base pointer, so one loop
    // serves all cases. The caller owns the result.
    std::unique_ptr<pb::Message> back(c.msg->New());
    ASSERT_TRUE(back->ParseFromString(bytes));
    // Compared with the expected text, not with the first encoding, so a value lost in decoding
    // shows up here even if the first comparison has already failed.
    EXPECT_EQ(Hex(encode(*back)), c.bytes);
    // Fields the parser does not recognise are kept and written out again, so the byte comparison
    // alone would not notice them. This looks at the outer message only, as nested messages keep
    // their own unknown fields.
    EXPECT_TRUE(back->GetReflection()->GetUnknownFields(*back).empty())
        << "decoded fields must land in known fields, unknown enum numbers included";
  }
}

TEST(SysSchemaWire, DecodedViewsOfDefaultsAndCrossReads) {
  sys::AppInfo info;
  // Zero bytes are a valid encoding when no field is required, so parsing succeeds and leaves the
  // fields at their defaults.
  ASSERT_TRUE(info.ParseFromString(""));
  EXPECT_EQ(info.status(), sys::NotInstalled);
  // instance_status is not optional, so there is no has_ accessor to consult: an absent value and
  // an explicit Status_Error read the same.
  EXPECT_EQ(info.instance_status(), sys::Status_Error);
  EXPECT_FALSE(info.has_version());
  EXPECT_FALSE(info.has_download_progress());
  EXPECT_FALSE(info.multi_instance());

  sys::InstallRequest unset, empty;
  // The literal can end in a plain u because that is not a hex digit and so ends the \x01 escape.
  // The next input contains a NUL, which is why these strings are given with an explicit length.
  ASSERT_TRUE(unset.ParseFromString(std::string("\x12\x01u", 3)));
  ASSERT_TRUE(empty.ParseFromString(std::string("\x0a\x00\x12\x01u", 5)));
  EXPECT_FALSE(unset.has_appid());
  // Presence is the only difference between the two messages, since appid() would return an empty
  // string for the unset one too.
  EXPECT_TRUE(empty.has_appid());
  EXPECT_EQ(empty.appid(), "");

  sys::AppAccessPolicy policy;
  ASSERT_TRUE(policy.ParseFromString(std::string("\x08\x00", 2)));
  // Code that only reads no_limit() gets false both here and when the field is missing.
  // has_no_limit() is what separates an explicit false from no statement.
  EXPECT_TRUE(policy.has_no_limit());
  EXPECT_FALSE(policy.no_limit());

  common::Msg msg;
  ASSERT_TRUE(msg.ParseFromString(std::string("\x10\x08", 2)));
  // The unnamed number survives in the field, so a switch over MsgType has to expect values
  // outside the named constants.
  EXPECT_EQ(static_cast<int>(msg.message_type()), 8);

  // The two bookmark records number title differently: a full bookmark read
  // without its icon loses the title to the icon slot.
  sys::Bookmark full;
  full.set_url("a");
  full.set_title("b");
  sys::BookmarkWitoutIcon bare;
  // The input is 0a 01 61 1a 01 62. Field 3 is not declared in the smaller record, so "b" ends up
  // among its unknown fields. Its title is field 2, which is the icon in Bookmark and was never
  // set, so title stays empty.
  ASSERT_TRUE(bare.ParseFromString(full.SerializeAsString()));
  EXPECT_EQ(bare.url(), "a");
  EXPECT_EQ(bare.title(), "");

  sys::GetAppDownloadProgressResponse progress;
  // The letters are written as \x61 and \x62 because an escape takes in every hex digit after it:
  // "\x01a" would be the single byte 1a. The length of 20 is 2 + 9 bytes for the first entry and 2
  // + 7 for the second.
  ASSERT_TRUE(progress.ParseFromString(
      std::string("\x0a\x09\x0a\x01\x61\x12\x04\x08\x01\x10\x02\x0a\x07\x0a\x01\x62\x12\x02\x10\x03", 20)));
  // Fatal, so the at() lookups below do not run on a map that came out with the wrong number of
  // entries.
  ASSERT_EQ(progress.progresses().size(), 2u);
  EXPECT_EQ(progress.progresses().at("a").current(), 1u);
  EXPECT_EQ(progress.progresses().at("b").total(), 3u);

  sys::StatusResponse status;
  sys::IsHDMIConnectedResponse hdmi;
  sys::IsLoggedInResponse logged;
  // An empty reply to any of these three status calls decodes successfully and reads as false, so
  // a caller cannot tell "not ready" from a field that was left out.
  ASSERT_TRUE(status.ParseFromString("") && hdmi.ParseFromString("") && logged.ParseFromString(""));
  EXPECT_FALSE(status.ready());
  EXPECT_FALSE(hdmi.connected());
  EXPECT_FALSE(logged.is_logged_in());
}

}  // namespace
}  // namespace sys_schema_test

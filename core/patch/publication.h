// A publication: what one publish puts on a target, and the order that
// keeps players safe while it runs or after it stops at any point.
//
// First every immutable object the target lacks (archives; never an object
// overwritten in place), with several connections in parallel; then the
// mutable files in their order (link.csv last), each replaced in one step.
// Until the last mutable file is in place, players keep reading the old
// one, and every object it names is still there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/base/cancel.h"
#include "core/base/error.h"
#include "core/patch/publish_record.h"
#include "core/patch/remote_fs.h"
#include "core/settings/settings.h"
#include "core/update/progress.h"

namespace kestrune {

// What an object is to players: an archive, or a part of the chunk store.
enum class ObjectKind { kArchive, kChunk, kChunkIndex };

// An immutable object: the local file, and its name below the target's
// archive folder ("/" separated).
struct PublishedObject {
  std::string name;
  std::filesystem::path local;
  std::int64_t size = 0;
  // Checked before the object is sent: the SHA-256 of the local file, or
  // for a chunk that of its bytes once decompressed (the name's digest).
  std::string sha256;
  ObjectKind kind = ObjectKind::kArchive;
  // The name says the content (it carries the digest): a file of that name
  // and size on the target is this object.
  bool namedByContent = false;
  std::string label;  // what messages call it (the client file it carries)
};

// A mutable file: its full remote path and exactly the bytes to publish.
struct PublishedFile {
  std::string remote;
  std::string bytes;
  std::string label;
};

struct Publication {
  std::vector<PublishedObject> objects;
  std::vector<PublishedFile> files;  // published in this order, after every object
};

// What one publish sent and left alone: archives, and the chunk store's
// chunks and indexes apart.
struct PublishCounts {
  std::int64_t uploaded = 0;
  std::int64_t uploadedBytes = 0;
  std::int64_t skipped = 0;
  std::int64_t skippedBytes = 0;
  std::int64_t files = 0;
  std::int64_t chunksUploaded = 0;
  std::int64_t indexesUploaded = 0;
  std::int64_t storeUploadedBytes = 0;
  std::int64_t storeSkipped = 0;  // chunks and indexes the target held
};

// Checks each object's local bytes against its digest, once per run
// whatever the number of targets.
class objectVerifier {
 public:
  // The formats say what is broken ("%s" is the object's label): an
  // archive, or an object of the chunk store.
  objectVerifier(const Settings& settings, std::string brokenFormat, std::string brokenStoreFormat)
      : threads_(settings.Packer.Threads),
        brokenFormat_(std::move(brokenFormat)),
        brokenStoreFormat_(std::move(brokenStoreFormat)) {}
  Status Verify(const CancelToken& token, const std::vector<const PublishedObject*>& objects);

 private:
  std::int64_t threads_;
  std::string brokenFormat_;
  std::string brokenStoreFormat_;
  std::mutex mu_;
  std::set<std::string> verified_;
};

// What the target holds, as far as this machine knows: object name ->
// digest, from the list last published there. Decides about objects whose
// name does not say their content.
using knownObjects = std::map<std::string, std::string>;

// Publishes on target N (its archive folder holds the objects). Progress
// counts the objects and bytes still to send.
Result<PublishCounts> publishOn(const CancelToken& token,
                                const Settings& settings,
                                int number,
                                const Publication& publication,
                                const knownObjects& known,
                                objectVerifier& verifier,
                                Reporter& reporter,
                                temporaryJournal& journal);

// A byte count in the log's words: "12 КБ", "3.4 МБ".
std::string byteCount(std::int64_t bytes);

// The name a target is shown by: its name, or its keys' prefix.
std::string targetDisplayName(const Settings& settings, int number);

// A target's remote path for an object name.
std::string objectPath(const Target& target, std::string_view name);

// Up to `size` sessions to target N, kept open across the phases of a
// publish. Run hands out jobs to them in parallel, connecting sessions as
// needed; it stops at the first failure, aborting the other sessions'
// transfers, and returns it.
class sessionPool {
 public:
  sessionPool(const Settings& settings, int number, int size);
  ~sessionPool();
  // Connects the first session now, so a wrong password fails at once.
  Status Open(const CancelToken& token);
  Status Run(const CancelToken& token,
             std::int64_t count,
             const std::function<Status(remoteFS&, std::size_t slot, std::int64_t index)>& job);
  remoteFS& first();
  // Every temporary a session could not remove, for a fresh session.
  std::vector<std::string> TakeLeftovers();
  void SetJournal(TemporaryJournal journal);
  void Close();

 private:
  const Settings& settings_;
  int number_;
  std::vector<std::unique_ptr<remoteFS>> sessions_;
  TemporaryJournal journal_;
};

// Removes remote temporaries through a session of its own, within a short
// limit; returns the ones that are still there.
std::vector<std::string> removeLeftovers(const Settings& settings,
                                         int number,
                                         const std::vector<std::string>& paths);

}  // namespace kestrune

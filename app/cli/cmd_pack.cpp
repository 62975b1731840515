// pack: makes a patch from the client folder of admin.cfg (one archive per
// file and link.csv) and, with upload_after_pack, publishes it.
#include "app/cli/admin_settings.h"
#include "app/cli/cli.h"
#include "app/cli/progress_view.h"
#include "core/patch/packer.h"

namespace kestrune::cli {
namespace {

int pack(const Args& input) {
  Args args = input;
  // The flag is removed first, so it may come before or after the path; the single remaining
  // argument must be the path.
  bool noUpload = TakeFlag(args, "--no-upload");
  if (args.size() != 1)
    return Usage("pack");
  // Stored passwords are loaded only when the run may upload. With --no-upload, the store is never
  // read.
  auto settings = LoadAdminSettings(args[0], /*passwords=*/!noUpload);
  if (!settings)
    return Report(settings.error());
  // With --no-upload, upload_after_pack is switched off for this run only; admin.cfg is not saved,
  // so the file keeps its value.
  if (noUpload)
    settings->Packer.UploadAfterPack = false;
  // Pack runs under the progress view with a cancel token and a reporter. Only failure matters
  // here: the returned entry list is discarded.
  auto result = RunWithProgress<std::vector<Entry>>(
      ProgressStage::kPacking,
      [&](const CancelToken& t, Reporter& r) { return Pack(t, *settings, r); });
  if (!result)
    return Report(result.error());
  return kExitOK;
}

// The details text is shown only by "help pack". It explains the two archive_layout names and the
// chunk_store option.
const Registration r({"pack", "pack ADMIN_CFG [--no-upload]", pack, Group::kAdministrator,
                      "packs the client folder into archives and link.csv",
                      "Archive names follow archive_layout in admin.cfg:\n"
                      "  content  by content, objects/ab/<SHA-256>.zip: an archive is never\n"
                      "           overwritten, identical files share one, and players mid-update\n"
                      "           never meet an archive of another list (a new admin.cfg)\n"
                      "  path     by the file's path, system/L2.exe.zip (an admin.cfg without\n"
                      "           the key)\n"
                      "To switch an existing deployment to content names:\n"
                      "  kestrune-cli config save ADMIN_CFG archive_layout=content\n"
                      "  kestrune-cli pack ADMIN_CFG\n"
                      "  kestrune-cli publish ADMIN_CFG\n"
                      "Players read both layouts; the old archives stay until prune removes them.\n"
                      "\n"
                      "chunk_store in admin.cfg (true for a new admin.cfg, false without the key)\n"
                      "also cuts every changed file into chunks for delta updates: each chunk\n"
                      "once, zstd-compressed, as chunks/ab/<SHA-256>.zst, and one index per file\n"
                      "version as indexes/ab/<SHA-256>.idx, named in link.csv's chunkIndex and\n"
                      "chunkIndexHash columns. Players fetch only the chunks they lack; older\n"
                      "launchers ignore the columns. To turn it on for an existing deployment:\n"
                      "  kestrune-cli config save ADMIN_CFG chunk_store=true\n"
                      "The summary counts the chunks written and those the store already held."});

}  // namespace
}  // namespace kestrune::cli

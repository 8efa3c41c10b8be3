#pragma once

#include <string_view>

#include "files_manifest/desired_files.hpp"
#include "runtime/cancellation.hpp"
#include "sync/game_folder_names.hpp"
#include "sync/inventory.hpp"
#include "sync/sync_error.hpp"

namespace launcher::inline sync {

// Makes room for a wanted file whose place is taken by what an earlier
// release installed: a file where one of its folders would be, or a folder
// where the file would be. An obstacle goes only when every file in it is
// one the inventory records under that very path, the desired set no longer
// wants, and that is as the launcher installed it (a folder may hold only
// such files and folders of them); those entries leave the inventory. Any
// other obstacle stays and the result names it. Works beneath the open game
// folder without following links, names found as Windows finds them; a link
// on the way is refused with the path rules' text. Blocking; the token is
// looked at before every hash.
[[nodiscard]] SyncResult<> clear_the_way(int root, GameFolderNames& names,
                                         std::string_view relative, std::string_view destination,
                                         const files_manifest::DesiredFiles& desired,
                                         InstalledState& inventory,
                                         const runtime::CancellationToken& token);

}  // namespace launcher::inline sync

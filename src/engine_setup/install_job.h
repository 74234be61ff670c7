// Installing the translation engine into the own engine root, by download or by import, and the
// commands the engine-setup dialog calls.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "core/messages.h"
#include "core/result.h"

namespace mv {

class App;
class CommandTable;

// True while one installation job runs; taken with a swap so only one starts.
extern std::atomic<bool> INSTALL_RUNNING;
// Raised by the cancel command, lowered when a job starts, read by the download and copy loops.
extern std::atomic<bool> INSTALL_CANCEL;

extern const Msg kInstallCancelled;

// The blocking job: runs the branch and reads the own root back. A download removes the records
// first and fetches in place; an import copies aside and swaps its copy and record in at the end.
Status install_live_engine(App& app, const std::string& source,
                           const std::optional<std::string>& root);

// Puts back what an import killed during its swap had set aside with nothing left in its place,
// then removes the staging folder it left; for the app's start (an import does it itself before
// it stages anything). An import running in another process is left alone.
void restore_interrupted_engine_import();

// live_engine_status, live_engine_install and live_engine_install_cancel.
void register_engine_setup_commands(CommandTable& table);

}  // namespace mv

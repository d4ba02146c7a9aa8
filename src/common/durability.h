#pragma once
// Whether a file a writer replaces or creates must survive a crash. Every
// call of a file writer says which: there is no default to hide the choice.
namespace common {

enum class Durability {
    // Losing it loses data or settings (event request files, settings a user
    // saved, key files, the FTP mirror's state): the bytes, then the name,
    // are on disk when the call returns.
    Durable,
    // A live snapshot the next status or pass writes again (status, flag,
    // value, report and view files, copies, log twins): renamed without fsync.
    Snapshot,
};

} // namespace common

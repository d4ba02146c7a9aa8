#pragma once
// A device that takes a new address takes all of its files along: its
// folder <root><code>/ (files named after the code take the new code), its
// own image <root><code>.bin, its scheduler rows, its entry devs/<code>.cfg
// and its phone export. The change is one step that can be taken back: it
// is begun before the save writes the new address's files and ends only
// when the device has taken the new address; until then the old address
// keeps every file, and what stood at the new one is kept aside in
// <root>.address-<code>/.
//
// That folder holds the change's journal: every step that moves files first
// notes its phase there, so that any start of nodeplan finishes or undoes a
// change that a kill interrupted (`recover`). Only a change whose transfer
// was cut on its way is left as it is: the controller may have taken the new
// address or not, so both addresses keep the device until a delivered upload
// at one of them says where it is.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace nodeplan {

class AddressChange {
public:
    // Where a change stands, as its journal says.
    enum class Phase {
        Begun,        // being copied and set aside: undone by putting back what was set aside
        Placed,       // the copy stands at the new address: undone by a rollback
        Uploading,    // the upload-mode event may have gone out; no transfer yet
        Transferring, // the transfer runs: its outcome decides
        Commit,       // delivered: the old address's files go
        Rollback,     // not delivered: the new address's files go
        Restore,      // the rollback puts back what stood at the new address
    };

    // Sets aside what stands at `to` and puts a copy of the device there.
    // Nothing, with the reason in `error`, when it cannot (a link among the
    // places of either address, on the way to one, or inside the device's
    // folders included); then both addresses are as they were.
    static std::optional<AddressChange> begin(const std::filesystem::path& base, const std::string& from,
                                              const std::string& to, std::string* error);

    // Every change whose journal lies in `base`, finished or undone as its
    // phase says. A change cut during its transfer is asked of `transfer`
    // (from, to): true delivered, false not delivered, nullopt unknown;
    // those whose outcome is unknown are left on disk and returned. `notes`
    // gets a line for each change found, and one for each hold that begin
    // could not have made (left untouched: among them any hold that holds a
    // link or anything but the files and folders a change makes) or whose
    // journal cannot be read (nothing removed). A change with a link among
    // the places it would act on, or on the way to one, is left with its
    // hold as it is and said once, so that a start after the link is gone
    // settles it; one cut during its transfer is not asked of `transfer`
    // then, and is returned.
    using TransferOutcome = std::function<std::optional<bool>(const std::string& from, const std::string& to)>;
    static std::vector<AddressChange> recover(const std::filesystem::path& base, std::vector<std::string>& notes,
                                              const TransferOutcome& transfer = {});

    const std::string& from() const { return from_; }
    const std::string& to() const { return to_; }
    Phase phase() const { return phase_; }
    // The name of the device that stood at the new address, when one did.
    const std::optional<std::string>& replaced() const { return replaced_; }

    // Notes the phase in the journal, durably; the error, empty on success.
    std::string mark(Phase phase);

    // The device is at its new address: the old address's files and what
    // was set aside go. Returns what could not be removed. With a link
    // among the places (linkOnTheWay) only the journal takes the outcome:
    // nothing moves, and a start once the link is gone finishes it.
    std::vector<std::string> commit();
    // The device stays where it was: what the change and the save wrote at
    // the new address goes and what stood there comes back. Returns what
    // could not be restored. A link among the places: as for commit.
    std::vector<std::string> rollback();

private:
    AddressChange(std::filesystem::path base, std::string from, std::string to);
    // The places of one address that belong to its device.
    std::filesystem::path folder(const std::string& code) const;
    std::filesystem::path rows(const std::string& code) const;
    std::filesystem::path image(const std::string& code) const;
    std::filesystem::path registry(const std::string& code) const;
    std::filesystem::path hold() const;
    std::filesystem::path journal() const;
    // The phone export's files of an address.
    std::filesystem::path mobile(const std::string& code) const;
    std::filesystem::path phone(const std::string& code) const;
    // The first link among the places of both addresses that the change
    // moves into, removes from or renames within, or on the way to one from
    // the installation's root, said; empty when there is none.
    std::string linkOnTheWay() const;
    // What is said of the change when `link` keeps it from moving anything.
    std::string leftAsItIs(const std::string& link) const;
    // The same, once for each link: nothing when it was said already.
    std::vector<std::string> leftFor(const std::string& link);
    std::string setAside();
    // What was set aside put back, the hold removed when all came back.
    std::vector<std::string> restore();

    std::filesystem::path base_;
    std::string from_, to_;
    std::optional<std::string> replaced_;
    Phase phase_ = Phase::Begun;
    // What a restore found in the way and kept aside, said with its errors.
    std::vector<std::string> notes_;
    // The link last said to keep this change from moving (leftFor).
    std::string said_;
};

} // namespace nodeplan

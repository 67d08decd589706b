/*
 * Keeps the two-way link between a connection and the datasets that read through it, and gives
 * those datasets shared handling of their rows. SetBaseConnection enters a dataset in the
 * connection's list and asks for a free notice; LeaveConnection and the connection's destructor
 * undo the link from either side. A Connected value set during loading is held back until Loaded.
 * The last part makes TTable and TQuery choose their class by the connection they name, and holds
 * two small SQL text helpers.
 */
#include "Connection.h"

#include "detail/RecordStore.h"

#include <algorithm>
#include <string>

namespace vcl {

// ===================================================== TCustomConnection ===

TCustomConnection::TCustomConnection(TComponent* owner) : TComponent(owner) {}

// The derived part is gone here, so DoDisconnect can no longer be reached; what is left is to
// clear the back pointers, which the datasets would otherwise follow into a destroyed object.
TCustomConnection::~TCustomConnection() {
    for (TConnectionDataSet* ds : FDataSets) ds->FConnection = nullptr;
    FDataSets.clear();
}

void TCustomConnection::BeforeDestruction() {
    TComponent::BeforeDestruction();
    DoDisconnect(false);
}

void TCustomConnection::Loaded() {
    TComponent::Loaded();
    if (FStreamedConnected) {
        FStreamedConnected = false;
        SetConnected(true);
    }
}

void TCustomConnection::SetConnected(bool value) {
    if (HasState(csLoading)) {
        FStreamedConnected = value;
        return;
    }
    if (value == Connected()) return;
    if (value) DoConnect();
    else DoDisconnect(true);
}

void TCustomConnection::CheckConnected() {
    if (!Connected()) SetConnected(true);
    // Asked a second time because SetConnected merely notes the wish while the form loads, which
    // leaves the connection closed without an error.
    if (!Connected()) throw EDatabaseError(DisplayName() + ": not connected");
}

TConnectionDataSet* TCustomConnection::GetDataSet(int index) const {
    if (index < 0 || index >= DataSetCount())
        throw EListError("List index out of bounds (" + std::to_string(index) + ") in datasets of " + DisplayName());
    return FDataSets[static_cast<std::size_t>(index)];
}

void TCustomConnection::CloseDataSets(bool raise) {
    // Closing runs handlers that may add or remove datasets, so the loop goes over a copy. Each
    // pointer is looked up in the live list before it is used, since a dataset destroyed meanwhile
    // has left that list.
    const std::vector<TConnectionDataSet*> sets = FDataSets;
    for (TConnectionDataSet* ds : sets) {
        if (std::find(FDataSets.begin(), FDataSets.end(), ds) == FDataSets.end() || !ds->Active()) continue;
        if (raise) ds->Close();
        else ds->CloseForDestruction();
    }
}

const TClassInfo& TCustomConnection::StaticClass() {
    static const TClassInfo info = MakeClassInfo<TCustomConnection, TComponent>("TCustomConnection");
    return info;
}

// ==================================================== TConnectionDataSet ===

TConnectionDataSet::TConnectionDataSet(TComponent* owner) : TDataSet(owner) {}

TConnectionDataSet::~TConnectionDataSet() { LeaveConnection(); }

std::size_t TConnectionDataSet::RowMemoryBytes() const {
    return Store().MemoryBytes() + View().capacity() * sizeof(std::uint32_t);
}

void TConnectionDataSet::ResetRows() {
    Store().ClearRows();
    View().clear();
    ViewChanged();
}

void TConnectionDataSet::ShrinkLargeStore() {
    if (Store().RowCount() > 65536) Store().ShrinkToFit();
}

void TConnectionDataSet::ReleaseRows(bool dynamicTypes) noexcept {
    Store().Reset({}, dynamicTypes);
    View().clear();
    View().shrink_to_fit();
}

// The number is used up only when the key is new: a first key gets 1, the same key again gets 1,
// the next new key 2. NextSequence draws on the same counter, so keyed and unnamed rows cannot
// share an identity.
std::int64_t TConnectionDataSet::InternKey(std::string key) {
    auto [it, added] = FKeyIds.emplace(std::move(key), FNextSequence);
    if (added) ++FNextSequence;
    return it->second;
}

void TConnectionDataSet::LeaveConnection() noexcept {
    if (!FConnection) return;
    auto& v = FConnection->FDataSets;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
    FConnection = nullptr;
}

void TConnectionDataSet::SetBaseConnection(TCustomConnection* connection) {
    if (connection == FConnection) return;
    // Tested before the old link is cut, so a refused change leaves the dataset on its old
    // connection.
    CheckInactive("change the connection");
    if (FConnection) {
        FConnection->RemoveFreeNotification(this);
        LeaveConnection();
    }
    FConnection = connection;
    if (connection) {
        connection->FDataSets.push_back(this);
        connection->FreeNotification(this);
    }
}

void TConnectionDataSet::Notification(TComponent* component, TOperation operation) {
    TDataSet::Notification(component, operation);
    // Runs while the connection is being destroyed: the dataset closes quietly first, as closing
    // may still need the connection, and forgets it afterwards.
    if (operation == TOperation::opRemove && component && component == FConnection) {
        CloseForDestruction();
        LeaveConnection();
    }
}

const TClassInfo& TConnectionDataSet::StaticClass() {
    static const TClassInfo info = MakeClassInfo<TConnectionDataSet, TDataSet>("TConnectionDataSet");
    return info;
}

// ------------------------------------------------- TTable and TQuery names ---

namespace {

const TCustomConnection& AsConnection(TComponent& c) {
    if (auto* conn = dynamic_cast<TCustomConnection*>(&c)) return *conn;
    throw EDatabaseError(c.DisplayName() + " (" + c.ClassName() + ") is not a database connection");
}

const TClassChoiceRegistrar gTableChoice("TTable",
                                         {"Connection", [](TComponent& c) { return AsConnection(c).TableClass(); }});
const TClassChoiceRegistrar gQueryChoice("TQuery",
                                         {"Connection", [](TComponent& c) { return AsConnection(c).QueryClass(); }});

}  // namespace

std::string QuoteIdentifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        // A quote is written twice: the name a"b becomes "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

bool IsBlankText(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

}  // namespace vcl

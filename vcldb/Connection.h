// Connection: what every database connection and the datasets that use it
// share, whatever the database.
//
//  - TCustomConnection: Connected (set while a form loads, applied in
//    Loaded), keeps the datasets that use it (borrowed, in the order they
//    took the connection) and closes them before it disconnects or goes. A
//    connection for one database derives from it and does the connecting.
//  - TConnectionDataSet: a dataset that reads through a connection. It holds
//    the connection borrowed, under a free notice: when the connection is
//    destroyed the dataset closes and forgets it.
//  - The class names TTable and TQuery in a form text: an object of either is
//    made of the table or query class of the connection its `Connection`
//    names (read before it), so a form runs on another database by changing
//    its connection object alone. The object is written back as TTable or
//    TQuery.
//
// A dataset removes itself from its connection's list when it changes
// connection or is destroyed; a destroyed connection makes its datasets
// forget it. Neither owns the other.
//
// Besides, what the datasets of every database do alike with the rows they
// read: the row memory they report, the identities of rows named by key
// values, and giving back the store's room once a large read is done.
#pragma once

#include "DB.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vcl {

class TConnectionDataSet;

class TCustomConnection : public TComponent {
    VCL_DECLARE_CLASS(TCustomConnection)
    friend class TConnectionDataSet;

public:
    ~TCustomConnection() override;
    void BeforeDestruction() override;  // disconnects, without events
    // Connects if Connected was set while loading.
    void Loaded() override;

    virtual bool Connected() const = 0;
    // While loading, applied in Loaded.
    void SetConnected(bool value);
    void Open() { SetConnected(true); }
    void Close() { SetConnected(false); }
    // Connects if needed; raises when it cannot.
    void CheckConnected();

    // The datasets that use this connection.
    int DataSetCount() const { return static_cast<int>(FDataSets.size()); }
    TConnectionDataSet* GetDataSet(int index) const;  // raises EListError

    // The classes a form's TTable and TQuery objects on this connection are
    // made of (nullptr: none).
    virtual const TClassInfo* TableClass() const { return nullptr; }
    virtual const TClassInfo* QueryClass() const { return nullptr; }

protected:
    explicit TCustomConnection(TComponent* owner);
    // Opens the session (raises when it cannot); closes it, with the events
    // or quietly (destruction), closing the datasets first. A derived
    // connection's destructor calls DoDisconnect(false) itself.
    virtual void DoConnect() = 0;
    virtual void DoDisconnect(bool events) = 0;
    // Closes the open datasets: with `raise` through Close (events run and
    // errors reach the caller), else quietly (destruction). A dataset that
    // leaves the connection meanwhile is skipped.
    void CloseDataSets(bool raise);

private:
    std::vector<TConnectionDataSet*> FDataSets;  // borrowed
    bool FStreamedConnected = false;
};

class TConnectionDataSet : public TDataSet {
    VCL_DECLARE_CLASS(TConnectionDataSet)
    friend class TCustomConnection;

public:
    ~TConnectionDataSet() override;
    void Notification(TComponent* component, TOperation operation) override;
    // Bytes the rows of the open dataset hold (the column store and the view).
    std::size_t RowMemoryBytes() const;

protected:
    explicit TConnectionDataSet(TComponent* owner);
    TCustomConnection* BaseConnection() const { return FConnection; }
    // Takes `connection` (nullptr: none); raises EDatabaseError while open.
    void SetBaseConnection(TCustomConnection* connection);

    // ----- rows read from the database
    // Empties the store and the view for a new read.
    void ResetRows();
    // After a read: a store of many rows gives back the room its growth
    // reserved beyond them.
    void ShrinkLargeStore();
    // On closing: the rows go, and the view's room with them.
    void ReleaseRows(bool dynamicTypes) noexcept;
    // The identity of a row named by key values, given as bytes that are
    // equal exactly when the values are: the same number for the same bytes
    // for the dataset's lifetime.
    std::int64_t InternKey(std::string key);
    // The identity of a row that has no name of its own: the next number.
    std::int64_t NextSequence() { return FNextSequence++; }

private:
    void LeaveConnection() noexcept;
    TCustomConnection* FConnection = nullptr;
    std::unordered_map<std::string, std::int64_t> FKeyIds;
    std::int64_t FNextSequence = 1;
};

// ----- SQL text, as the databases share it
// An identifier as SQL text: in double quotes, a quote inside doubled.
std::string QuoteIdentifier(std::string_view name);
// Whether text holds nothing but white space.
bool IsBlankText(std::string_view text);

}  // namespace vcl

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
#pragma once

#include "DB.h"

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

protected:
    explicit TConnectionDataSet(TComponent* owner);
    TCustomConnection* BaseConnection() const { return FConnection; }
    // Takes `connection` (nullptr: none); raises EDatabaseError while open.
    void SetBaseConnection(TCustomConnection* connection);

private:
    void LeaveConnection() noexcept;
    TCustomConnection* FConnection = nullptr;
};

} // namespace vcl

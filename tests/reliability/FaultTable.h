// Injected dataset faults for tests.
//
// TFaultInjector counts every call of the operations a dataset's fault hook
// hears (First, Next, GetBookmark, GotoBookmark and FreeBookmark with a
// bookmark, a field's AsString) over all the datasets attached to it and,
// once armed, raises EDatabaseError at the K-th call of one operation,
// counted from the arming over those datasets together, exactly once. The
// error comes before the operation has done anything, as from a dataset that
// refuses the call.
//
// TFaultTable is an in-memory table attached to an injector for its life.
// The injector must outlive the datasets attached to it (or Detach them).
#pragma once

#include "DB.h"
#include "MemTable.h"

#include <array>
#include <functional>
#include <string>

namespace reliability {

using vcl::TDataSetOperation;

inline constexpr std::array<TDataSetOperation, 6> kOperations = {
    TDataSetOperation::doFirst,        TDataSetOperation::doNext,         TDataSetOperation::doGetBookmark,
    TDataSetOperation::doGotoBookmark, TDataSetOperation::doFreeBookmark, TDataSetOperation::doFieldText,
};

const char* OperationName(TDataSetOperation op);

class TFaultInjector {
public:
    void Attach(vcl::TDataSet* ds);
    void Detach(vcl::TDataSet* ds);

    // Raises at the k-th call (1-based) of `op` from now on; k = 0 disarms.
    void Arm(TDataSetOperation op, int k);
    void Disarm() { FArmedAt = 0; }
    // Whether the armed fault has been raised since the last Arm.
    bool Fired() const { return FFired; }
    // The dataset whose call was refused (valid while it exists).
    vcl::TDataSet* FiredBy() const { return FFiredBy; }
    // Calls of `op` since construction or the last ResetCounts.
    int Calls(TDataSetOperation op) const { return FCalls[static_cast<std::size_t>(op)]; }
    void ResetCounts() { FCalls.fill(0); }

    // Runs when the fault is about to be raised, with the refusing dataset:
    // the moment to take the state at the fault.
    std::function<void(vcl::TDataSet*)> OnFault;

private:
    void Hear(vcl::TDataSet& ds, TDataSetOperation op);

    std::array<int, kOperations.size()> FCalls{};
    TDataSetOperation FArmedOp = TDataSetOperation::doFirst;
    int FArmedAt = 0;
    int FArmedBase = 0;
    bool FFired = false;
    vcl::TDataSet* FFiredBy = nullptr;
};

class TFaultTable : public vcl::TMemTable {
public:
    TFaultTable(vcl::TComponent* owner, TFaultInjector& injector);
    ~TFaultTable() override;

private:
    TFaultInjector& FInjector;
};

}  // namespace reliability

/*
 * Gives each attached dataset a fault hook that reports to one shared injector, which counts the
 * call and throws once the armed operation reaches its number; the table hooks itself up on
 * construction and unhooks on destruction.
 */
#include "FaultTable.h"

namespace reliability {

using namespace vcl;

const char* OperationName(TDataSetOperation op) {
    switch (op) {
        case TDataSetOperation::doFirst: return "First";
        case TDataSetOperation::doNext: return "Next";
        case TDataSetOperation::doGetBookmark: return "GetBookmark";
        case TDataSetOperation::doGotoBookmark: return "GotoBookmark";
        case TDataSetOperation::doFreeBookmark: return "FreeBookmark";
        case TDataSetOperation::doFieldText: return "AsString";
    }
    return "?";
}

void TFaultInjector::Attach(TDataSet* ds) {
    ds->FaultHook = [this, ds](TDataSetOperation op) { Hear(*ds, op); };
}

void TFaultInjector::Detach(TDataSet* ds) { ds->FaultHook = nullptr; }

void TFaultInjector::Arm(TDataSetOperation op, int k) {
    FArmedOp = op;
    FArmedAt = k;
    // The total so far becomes the zero point: with 5 calls already heard and k = 2, the 7th
    // throws. ResetCounts leaves this base alone, so reset before arming.
    FArmedBase = Calls(op);
    FFired = false;
    FFiredBy = nullptr;
}

void TFaultInjector::Hear(TDataSet& ds, TDataSetOperation op) {
    const int n = ++FCalls[static_cast<std::size_t>(op)];
    if (FArmedAt <= 0 || op != FArmedOp || n - FArmedBase != FArmedAt) return;
    // Disarmed before OnFault and the throw, so dataset calls made by the callback or during
    // unwinding are counted but not refused.
    FArmedAt = 0;
    FFired = true;
    FFiredBy = &ds;
    if (OnFault) OnFault(&ds);
    throw EDatabaseError(ds.ErrorPrefix() + "injected fault in " + OperationName(op) + " (call " +
                         std::to_string(n - FArmedBase) + ")");
}

TFaultTable::TFaultTable(TComponent* owner, TFaultInjector& injector) : TMemTable(owner), FInjector(injector) {
    FInjector.Attach(this);
}

TFaultTable::~TFaultTable() { FInjector.Detach(this); }

}  // namespace reliability

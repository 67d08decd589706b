// PgReadAhead: a connection's next batch read on a worker thread while the
// caller works on the current one.
#include "PgDB.h"

#include "Filer.h"
#include "detail/PgReadAhead.h"
#include "detail/PgSupport.h"
#include "detail/RecordStore.h"

#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <optional>

#include <poll.h>

#include <system_error>
#include <thread>

namespace vcl {

using namespace pgdetail;

std::uint64_t TPgConnection::StartReadAhead(const std::string& name, const std::vector<TVariant>& params,
                                            const std::string& who, const std::string& what) {
    PGconn* conn = Session(false);  // one at a time: an earlier one is dropped
    if (!conn || PQtransactionStatus(conn) != PQTRANS_IDLE) return 0;
    auto ahead = std::make_unique<TReadAhead>();
    ahead->Ticket = FNextTicket++;
    ahead->Name = name;
    ahead->Binding.emplace(params, std::vector<bool>{}, who, what);
    TReadAhead* a = ahead.get();
    try {
        a->Worker = std::thread([conn, a] {
            a->Result = PQexecPrepared(conn, a->Name.c_str(), a->Binding->Count(), a->Binding->Values.data(),
                                       a->Binding->Lengths.data(), a->Binding->Formats.data(), 0);
        });
    } catch (const std::system_error&) {
        return 0;  // no thread to be had: the batch is read when it is asked for
    }
    ++FStatementCount;
    FReadAhead = std::move(ahead);
    return a->Ticket;
}

PGresult* TPgConnection::TakeReadAhead(std::uint64_t ticket, const std::string& who, const std::string& what) {
    if (!ticket || !FReadAhead || FReadAhead->Ticket != ticket) return nullptr;
    FReadAhead->Finish();
    PGresult* res = std::exchange(FReadAhead->Result, nullptr);
    FReadAhead.reset();
    ++FReadAheadsTaken;
    return Check(res, who, what);
}

void TPgConnection::DropReadAhead(std::uint64_t ticket) noexcept {
    if (ticket && FReadAhead && FReadAhead->Ticket == ticket) FReadAhead.reset();
}

}  // namespace vcl

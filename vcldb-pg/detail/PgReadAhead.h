// PgReadAhead: a connection's batch read ahead on a worker thread (private
// to the library).
#pragma once

#include "../PgDB.h"
#include "PgSupport.h"

#include <libpq-fe.h>

#include <cstdint>
#include <optional>
#include <string>
#include <thread>

namespace vcl {

// A batch read ahead: the prepared statement runs on its own thread; the
// binding holds the parameter texts while it runs.
struct TPgConnection::TReadAhead {
    std::uint64_t Ticket = 0;
    std::string Name;
    std::optional<pgdetail::TBinding> Binding;
    PGresult* Result = nullptr;
    std::thread Worker;

    TReadAhead() = default;
    TReadAhead(const TReadAhead&) = delete;
    TReadAhead& operator=(const TReadAhead&) = delete;
    ~TReadAhead() {
        Finish();
        if (Result) PQclear(Result);
    }
    void Finish() noexcept {
        if (Worker.joinable()) Worker.join();
    }
};

}  // namespace vcl

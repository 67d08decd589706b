// The PostgreSQL part of the standard palette, built only with the
// PostgreSQL datasets (VCLDBPG).
#include "PgDB.h"

#include <vector>

namespace vcl {

void AddPgDataAccessClasses(std::vector<const TClassInfo*>& classes) {
    classes.push_back(&TPgConnection::StaticClass());
}

}  // namespace vcl

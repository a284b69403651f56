// A build without SQLite (no libsqlite3 found): --record sqlite: and --serial without
// --serial-file say so.
#include "app/flash/record_sql.h"

namespace quobin::flash {

std::unique_ptr<SqlConnection> SqliteConnection(const std::string&, std::string& error) {
  error =
      "this build of quobin-flash has no SQLite: use --serial-file FILE, or a build with "
      "libsqlite3";
  return nullptr;
}

}  // namespace quobin::flash

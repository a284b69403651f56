// A build without PostgreSQL (no libpq found): --record postgresql: says so.
#include "app/flash/record_sql.h"

namespace quobin::flash {

std::unique_ptr<SqlConnection> PostgresqlConnection(const std::string&, std::string& error) {
  error =
      "this build of quobin-flash has no PostgreSQL (it was built without libpq): use "
      "--record sqlite:FILE, or a build with libpq";
  return nullptr;
}

}  // namespace quobin::flash

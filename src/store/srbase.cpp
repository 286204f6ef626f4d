#include "store/srbase.h"

namespace scrivora {

bool CSRBase::ExecSQL(const std::string& sql, std::string& error) {
  ConnectionRef connection = Connection();
  if (connection->Execute(sql.c_str())) return true;
  error = connection->last_error();
  return false;
}

}  // namespace scrivora

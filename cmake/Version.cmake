# The version is the one given in project() at the top; the programs print it with --version
# (as "<program> (Quobin Vantrel) <version>") through these definitions, so they need no header
# of their own and a new version recompiles only the three entry points.
set(QUOBIN_PRODUCT_NAME "Quobin Vantrel")
add_library(quobin_version INTERFACE)
target_compile_definitions(quobin_version INTERFACE
  QUOBIN_VERSION="${PROJECT_VERSION}"
  QUOBIN_PRODUCT_NAME="${QUOBIN_PRODUCT_NAME}")

// The module's routines live in the family folders beside this file
// (core, io, filters, geometry, edges, clustering). This unit only keeps
// the top of src/ non-empty for R's package tools; it defines nothing.
namespace vellumar {}

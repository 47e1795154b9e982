# Calls a routine through .C exactly as R passes arguments.
vm_c <- function(name, ...) .C(name, ..., PACKAGE = "Vellumar")

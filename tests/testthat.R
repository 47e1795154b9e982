library(testthat)
library(Vellumar)
test_check("Vellumar")

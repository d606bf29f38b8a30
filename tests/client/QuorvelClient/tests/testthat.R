library(testthat)
library(QuorvelClient)

test_check("QuorvelClient")

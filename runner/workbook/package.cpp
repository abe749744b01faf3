// Built with the recalculation and cell-edit work.

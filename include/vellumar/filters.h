/* section: filters (to be filled) */

/* section: edges (to be filled) */

/* section: io (to be filled) */

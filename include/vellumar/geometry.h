/* section: geometry (to be filled) */

/* section: clustering (to be filled) */

/* section: shen_castan (to be filled) */

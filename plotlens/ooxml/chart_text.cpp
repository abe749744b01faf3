// Text, layout, run-style and colour readers shared by the section steps.

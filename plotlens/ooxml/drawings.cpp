// The drawing pass: chart part name -> drawing_info.

native_function("fromResource");

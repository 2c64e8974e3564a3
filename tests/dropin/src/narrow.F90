module narrow
  implicit none
contains
  function width_name() result(s)
    character(len=6) :: s
    s = 'narrow'
  end function
end module
